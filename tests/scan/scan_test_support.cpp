#include "scan_test_support.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace krondell::scan_test {

std::string eicar() {
  return std::string("X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR") +
         "-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
}

std::string demo_signatures() {
  return std::string(KRONDELL_TEST_FIXTURES) + "/signatures/krondell-demo.ndb";
}

temp_folder::temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "krondell-scan-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path temp_folder::write(const std::string& relative,
                                         const std::string& content) const {
  const std::filesystem::path file = path_ / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << content;
  return file;
}

namespace {

struct archive_writer_deleter {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_deleter {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append_to_string(archive*, void* client, const void* data, size_t size) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

void check(int status, archive* a) {
  if (status < ARCHIVE_WARN) {
    throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
  }
}

}  // namespace

std::string make_zip(const std::vector<zip_member>& members, const std::string& passphrase) {
  std::string out;
  std::unique_ptr<archive, archive_writer_deleter> a(archive_write_new());
  check(archive_write_set_format_zip(a.get()), a.get());
  if (!passphrase.empty()) {
    check(archive_write_set_options(a.get(), "zip:encryption=zipcrypt"), a.get());
    check(archive_write_set_passphrase(a.get(), passphrase.c_str()), a.get());
  }
  check(archive_write_set_bytes_in_last_block(a.get(), 1), a.get());
  check(archive_write_open(a.get(), &out, nullptr, append_to_string, nullptr), a.get());
  for (const zip_member& member : members) {
    std::unique_ptr<archive_entry, entry_deleter> entry(archive_entry_new());
    archive_entry_set_pathname(entry.get(), member.name.c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
    check(archive_write_header(a.get(), entry.get()), a.get());
    if (archive_write_data(a.get(), member.content.data(), member.content.size()) !=
        static_cast<la_ssize_t>(member.content.size())) {
      throw std::runtime_error("libarchive: short write");
    }
  }
  check(archive_write_close(a.get()), a.get());
  return out;
}

std::string read_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment) {
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (environment.count(name) == 0) {
      env_text.push_back(entry);
    }
  }
  for (const auto& [name, value] : environment) {
    if (!value.empty()) {
      env_text.push_back(name + "=" + value);
    }
  }
  std::vector<std::string> argv_text{program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) {
    argv.push_back(a.data());
  }
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : env_text) {
    envp.push_back(e.data());
  }
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      return -1;
    }
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace krondell::scan_test

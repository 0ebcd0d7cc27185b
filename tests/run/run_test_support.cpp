#include "run_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace krondell::test {
namespace fs = std::filesystem;

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_host_file(const std::string& path, std::string_view bytes) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool host_exists(const std::string& path) {
  std::error_code error;
  return fs::exists(fs::symlink_status(path, error));
}

bool host_is_folder(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

void make_host_folders(const std::string& path) { fs::create_directories(path); }

std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/krondell-run-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

void remove_host_tree(const std::string& path) {
  std::error_code error;
  fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, error);
  fs::remove_all(path, error);
}

std::vector<std::string> host_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

board::board() : root(make_temp_folder()) {
  drive = root + "/c";
  home = drive + "/HOME";
  tools = root + "/tools";
  make_host_folders(home);
  make_host_folders(tools);
  make_host_folders(drive + "/WORK");
  make_host_folders(root + "/contents");
}

board::~board() { remove_host_tree(root); }

std::string board::host(std::string_view dos_path) const {
  std::string path(dos_path);
  if (path.size() >= 2 && path[1] == ':') path = path.substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return drive + path;
}

void board::put(std::string_view dos_path, std::string_view bytes) const { write_host_file(host(dos_path), bytes); }
void board::mkdir(std::string_view dos_path) const { make_host_folders(host(dos_path)); }

void board::write_chain() const {
  std::string text;
  for (int line = 1; line <= 16; ++line) text += "line " + std::to_string(line) + "\n";
  text += "C:\\BBS\\\nC:\\BBS\\DATA\nsysop.log\n";
  for (int line = 20; line <= 37; ++line) text += "line " + std::to_string(line) + "\n";
  put("C:\\BBS\\CHAIN.TXT", text);
}

void board::write_dirs(std::string_view text) const { write_host_file(home + "/DIRS.TXT", text); }
std::string board::dirs() const { return read_host_file(home + "/DIRS.TXT"); }
std::string board::log() const { return read_host_file(host("C:\\BBS\\SCANNED\\KRONDELL.001")); }
std::string board::sysop_log() const { return read_host_file(host("C:\\BBS\\SYSOP.LOG")); }
std::string board::retry_list() const { return read_host_file(host("C:\\BBS\\SCANNED\\KRONDELL.ERR")); }

void board::add_real_tools(bool with_sort) const {
  fs::create_symlink(KRONDELL_COMMAND_COM, tools + "/COMMAND.COM");
  if (with_sort) fs::create_symlink(KRONDELL_SORT_EXE, tools + "/SORT.EXE");
}

namespace {

// The shell text that turns the DOS path in an argument into a host path
// in $h: a drive letter stands for the board's C: folder.
std::string to_host(const std::string& drive, const char* argument) {
  return std::string("p=\"${") + argument + "}\"\ncase \"$p\" in ?:*) p='" + drive +
         "'\"${p#?:}\";; esac\nh=\"$(printf '%s' \"$p\" | /usr/bin/tr '\\\\' '/')\"\n";
}

void write_script(const std::string& path, const std::string& body) {
  write_host_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

}  // namespace

void board::add_fake_tools(bool archivers, bool scanner) const {
  if (archivers) {
    for (const char* tool : {"PKUNZIP", "PKXARC"}) {
      std::string body = "echo \"" + std::string(tool) + " $*\" >> '" + root + "/calls.txt'\n";
      body += to_host(drive, "2");
      body += "src='" + root + "/contents/'\"${1##*\\\\}\"\n";
      body += "[ -d \"$src\" ] && /bin/cp -R \"$src\"/. \"$h\"/\nexit 0\n";
      write_script(tools + "/" + tool + ".EXE", body);
    }
  }
  if (scanner) {
    std::string body = "echo \"SCAN $*\" >> '" + root + "/calls.txt'\n";
    body += to_host(drive, "1");
    body += "if [ -d \"$h\" ]; then echo \"[$(/bin/ls \"$h\" | /usr/bin/tr '\\n' ' ')]\" >> '" + root +
            "/saw.txt'; fi\n";
    body += "[ -e '" + root + "/scan_kill' ] && kill -9 $$\n";
    body += "[ -e '" + root + "/scan_status' ] && read s < '" + root + "/scan_status' && exit \"$s\"\nexit 0\n";
    write_script(tools + "/SCAN.EXE", body);
  }
}

void board::archive_holds(std::string_view archive_name, std::string_view member, std::string_view bytes) const {
  write_host_file(root + "/contents/" + std::string(archive_name) + "/" + std::string(member), bytes);
}

void board::scanner_status(int status) const { write_host_file(root + "/scan_status", std::to_string(status) + "\n"); }
void board::scanner_kills_itself() const { write_host_file(root + "/scan_kill", ""); }
std::string board::calls() const { return read_host_file(root + "/calls.txt"); }
std::string board::scanner_saw() const { return read_host_file(root + "/saw.txt"); }
void board::clear_calls() const {
  std::error_code error;
  fs::remove(root + "/calls.txt", error);
  fs::remove(root + "/saw.txt", error);
}

run_result board::run(run_options options) const {
  if (options.arguments.empty()) options.arguments = {"C:\\WORK", "C:\\BBS"};
  std::vector<std::string> environment = {"KRONDELL_TOOLS=" + tools, "PATH="};
  if (!options.unset_drives) environment.push_back("KRONDELL_DRIVES=" + (options.drives.empty() ? "C=" + drive : options.drives));
  const std::string folder = options.current_folder.empty() ? home : options.current_folder;
  std::vector<std::string> argv_text = {KRONDELL_BINARY};
  argv_text.insert(argv_text.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& text : argv_text) argv.push_back(text.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& text : environment) envp.push_back(text.data());
  envp.push_back(nullptr);
  const std::string errors = root + "/stderr.txt";

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipe_fds[1], 1);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    const int error_fd = open(errors.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (error_fd >= 0) dup2(error_fd, 2);
    if (chdir(folder.c_str()) != 0) _exit(120);
    if (options.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit = {static_cast<rlim_t>(options.file_size_limit), static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(121);
  }
  close(pipe_fds[1]);
  run_result result;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    result.out.append(buffer, static_cast<std::size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::string after_reading(const std::string& out) {
  const std::string marker = "Reading directories ...";
  const std::size_t found = out.find(marker);
  return found == std::string::npos ? "<no directory list read>" + out : out.substr(found + marker.size());
}

run_result board::run_after_title(run_options options) const {
  run_result result = run(std::move(options));
  result.out = after_reading(result.out);
  return result;
}

}  // namespace krondell::test

#include "tool_test_support.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <stdexcept>

#include "dos_names.h"
#include "incomplete_unpack.h"

extern char** environ;

namespace krondell::tool_test {

temp_folder::temp_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "krondell-tools-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_folder::~temp_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void write_file(const std::filesystem::path& file, const std::string& content) {
  std::ofstream out(file, std::ios::binary);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment, const std::filesystem::path& log) {
  std::vector<std::string> variables;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    if (environment.count(name) == 0 && name != "KRONDELL_DRIVES") variables.push_back(text);
  }
  for (const auto& [name, value] : environment)
    if (!value.empty()) variables.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& text : variables) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::vector<std::string> args{program};
  args.insert(args.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& text : args) argv.push_back(text.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string sha256_hex(const std::string& data) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (const std::uint8_t byte : sha256(data)) {
    out.push_back(digits[byte >> 4]);
    out.push_back(digits[byte & 15]);
  }
  return out;
}

std::vector<std::string> sorted(std::vector<std::string> values) {
  std::sort(values.begin(), values.end());
  return values;
}

folder_contents contents_of(const std::filesystem::path& folder) {
  folder_contents found;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    const auto status = item.symlink_status();
    if (std::filesystem::is_symlink(status)) {
      ++found.symlinks;
    } else if (std::filesystem::is_directory(status)) {
      ++found.folders;
    } else {
      const std::string content = read_file(item.path());
      if (content.starts_with(incomplete_unpack_magic) && item.path().filename().string().starts_with("_INCMPL.")) {
        found.evidence.push_back(content);
      } else {
        found.clean.push_back(sha256_hex(content));
        found.clean_bytes += content.size();
      }
    }
  }
  std::sort(found.clean.begin(), found.clean.end());
  return found;
}

unpack_result unpack(const std::string& program, const std::filesystem::path& archive,
                     const std::filesystem::path& destination,
                     const std::map<std::string, std::string>& environment) {
  std::filesystem::create_directories(destination);
  unpack_result result;
  const std::filesystem::path log = destination.parent_path() / "tool.log";
  result.code = run_program(program, {archive.string(), destination.string()}, environment, log);
  result.left = contents_of(destination);
  return result;
}

namespace {

struct writer_free {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_free {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

la_ssize_t append(archive*, void* client, const void* data, size_t size) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

void check(int status, archive* a) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

}  // namespace

namespace {

std::uint32_t get_le(const std::string& data, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > data.size()) throw std::runtime_error("short zip");
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
  return value;
}

void set_le(std::string& data, std::size_t at, std::uint32_t value, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > data.size()) throw std::runtime_error("short zip");
  for (int i = 0; i < bytes; ++i) data[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A ZIP of one member: libarchive's options hold for a whole archive.
std::string make_single_zip(const zip_member& member) {
  std::string out;
  std::unique_ptr<archive, writer_free> a(archive_write_new());
  check(archive_write_set_format_zip(a.get()), a.get());
  check(archive_write_set_bytes_in_last_block(a.get(), 1), a.get());
  if (member.encrypted) {
    check(archive_write_set_options(a.get(), "zip:encryption=zipcrypt"), a.get());
    check(archive_write_set_passphrase(a.get(), "secret"), a.get());
  }
  check(archive_write_set_options(a.get(), member.deflate ? "zip:compression=deflate" : "zip:compression=store"),
        a.get());
  check(archive_write_open2(a.get(), &out, nullptr, append, nullptr, nullptr), a.get());
  std::unique_ptr<archive_entry, entry_free> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), member.name.c_str());
  archive_entry_set_mtime(entry.get(), 700000000, 0);
  if (member.symlink) {
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), 0777);
    archive_entry_set_symlink(entry.get(), member.content.c_str());
    check(archive_write_header(a.get(), entry.get()), a.get());
  } else {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
    check(archive_write_header(a.get(), entry.get()), a.get());
    if (!member.content.empty() &&
        archive_write_data(a.get(), member.content.data(), member.content.size()) !=
            static_cast<la_ssize_t>(member.content.size()))
      throw std::runtime_error("libarchive: short write");
  }
  check(archive_write_close(a.get()), a.get());
  return out;
}

}  // namespace

zip_layout layout_of(const std::string& zip) {
  if (zip.size() < 22) throw std::runtime_error("short zip");
  const std::size_t end = zip.size() - 22;
  if (get_le(zip, end, 4) != 0x06054b50) throw std::runtime_error("zip has a comment");
  zip_layout layout;
  layout.central_offset = get_le(zip, end + 16, 4);
  std::size_t at = layout.central_offset;
  for (std::uint32_t i = 0, count = get_le(zip, end + 10, 2); i < count; ++i) {
    if (get_le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
    layout.central.push_back(at);
    layout.local.push_back(get_le(zip, at + 42, 4));
    at += 46 + get_le(zip, at + 28, 2) + get_le(zip, at + 30, 2) + get_le(zip, at + 32, 2);
  }
  return layout;
}

std::string make_zip(const std::vector<zip_member>& members) {
  std::string locals;
  std::string central;
  for (const auto& member : members) {
    const std::string single = make_single_zip(member);
    const zip_layout layout = layout_of(single);
    std::string record = single.substr(layout.central_offset, single.size() - 22 - layout.central_offset);
    set_le(record, 42, static_cast<std::uint32_t>(locals.size()), 4);
    locals += single.substr(0, layout.central_offset);
    central += record;
  }
  std::string out = locals + central;
  std::string end(22, '\0');
  set_le(end, 0, 0x06054b50, 4);
  set_le(end, 8, static_cast<std::uint32_t>(members.size()), 2);
  set_le(end, 10, static_cast<std::uint32_t>(members.size()), 2);
  set_le(end, 12, static_cast<std::uint32_t>(central.size()), 4);
  set_le(end, 16, static_cast<std::uint32_t>(locals.size()), 4);
  return out + end;
}

void forge_uncompressed_size(std::string& zip, std::size_t index, std::uint32_t size) {
  const zip_layout layout = layout_of(zip);
  const std::size_t central = layout.central.at(index);
  const std::size_t local = layout.local.at(index);
  set_le(zip, central + 24, size, 4);
  if (get_le(zip, local + 22, 4) != 0) set_le(zip, local + 22, size, 4);
  if ((get_le(zip, local + 6, 2) & 8) != 0) {
    // The data descriptor after the data, with or without its signature.
    std::size_t at = local + 30 + get_le(zip, local + 26, 2) + get_le(zip, local + 28, 2) + get_le(zip, central + 20, 4);
    if (get_le(zip, at, 4) == 0x08074b50) at += 4;
    set_le(zip, at + 8, size, 4);
  }
}

namespace {

std::uint16_t arc_crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (const char ch : data) {
    crc = static_cast<std::uint16_t>(crc ^ static_cast<std::uint8_t>(ch));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>((crc & 1) != 0 ? (crc >> 1) ^ 0xA001 : crc >> 1);
  }
  return crc;
}

void put_le(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

std::string make_arc(const std::vector<arc_member>& members) {
  std::string out;
  for (const auto& member : members) {
    out.push_back('\x1A');
    out.push_back('\x02');
    std::string name = member.name.substr(0, 12);
    name.resize(13, '\0');
    out += name;
    put_le(out, static_cast<std::uint32_t>(member.content.size()), 4);
    put_le(out, 0x1A21, 2);  // date
    put_le(out, 0x6000, 2);  // time
    put_le(out, arc_crc16(member.content), 2);
    put_le(out, static_cast<std::uint32_t>(member.content.size()), 4);
    out += member.content;
  }
  out += std::string("\x1A\x00", 2);
  return out;
}

std::string random_bytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 engine(seed);
  std::string out(size, '\0');
  for (auto& ch : out) ch = static_cast<char>(engine() & 0xFF);
  return out;
}

}  // namespace krondell::tool_test

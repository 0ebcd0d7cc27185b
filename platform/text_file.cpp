#include "text_file.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <algorithm>

#include "dos_paths.h"
#include "dos_system.h"
#include "host.h"

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr int ctrl_z = 0x1A;

struct mode_info {
  bool valid = false;
  host::open_kind kind = host::open_kind::read;
  bool binary = false;
  bool appending = false;
  bool reading = false;
  bool writing = false;
};

mode_info parse_mode(std::string_view mode) {
  using host::open_kind;
  if (mode == "r") return {true, open_kind::read, false, false, true, false};
  if (mode == "rb") return {true, open_kind::read, true, false, true, false};
  if (mode == "w") return {true, open_kind::write_truncate, false, false, false, true};
  if (mode == "w+") return {true, open_kind::read_write, false, false, true, true};
  if (mode == "a") return {true, open_kind::write_append, false, true, false, true};
  if (mode == "a+") return {true, open_kind::read_append, false, true, true, true};
  return {};
}

// "a+" drops one Ctrl-Z that ends the file, so appended text is not hidden
// behind it.
void drop_trailing_ctrl_z(host::file_handle file) {
  const std::int64_t size = host::file_size(file);
  if (size <= 0 || !host::seek_file(file, size - 1, false)) return;
  char last = 0;
  if (host::read_file(file, &last, 1) == 1 && last == ctrl_z) host::truncate_file(file, size - 1);
}

// True when the file holds exactly these bytes; read in chunks, so a long
// log is never held twice.
bool file_holds(const std::string& host_path, std::string_view bytes) {
  auto file = host::open_file(host_path, host::open_kind::read);
  if (!file) return false;
  char buffer[chunk_size];
  std::size_t offset = 0;
  bool same = true;
  for (;;) {
    const long got = host::read_file(*file, buffer, sizeof buffer);
    if (got < 0) {
      same = false;
      break;
    }
    if (got == 0) break;
    const auto size = static_cast<std::size_t>(got);
    if (offset + size > bytes.size() || bytes.compare(offset, size, std::string_view(buffer, size)) != 0) {
      same = false;
      break;
    }
    offset += size;
  }
  host::close_file(*file);
  return same && offset == bytes.size();
}

// Beside the file, hidden, and named for it: a stopped run's leftover is
// found and removed by the next.
std::string temporary_path_for(const std::string& host_path) {
  std::string name(1, '.');
  name += host::last_component(host_path);
  name += ".krondell-new";
  return host::join_path(host::parent_folder(host_path), name);
}

// Appends text with each newline written as CR LF.
void append_as_dos_text(std::string& out, std::string_view text) {
  for (;;) {
    const std::size_t newline = text.find('\n');
    if (newline == std::string_view::npos) {
      out.append(text);
      return;
    }
    out.append(text.substr(0, newline));
    out.append("\r\n");
    text.remove_prefix(newline + 1);
  }
}

}  // namespace

text_file::text_file(key, host::file_handle file, bool binary, bool appending, bool reading, bool writing)
    : file_(file), binary_(binary), appending_(appending), can_read_(reading), can_write_(writing) {}

std::unique_ptr<text_file> text_file::open(dos_system& dos, std::string_view path, std::string_view mode_text) {
  const mode_info mode = parse_mode(mode_text);
  if (!mode.valid) return nullptr;
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status == resolve_status::found) {
    if ((resolved.entry->attributes & attr::directory) != 0) return nullptr;
    if (mode.writing && (!dos.listings().ensure_details(resolved.folder, *resolved.entry) ||
                         (resolved.entry->attributes & attr::read_only) != 0))
      return nullptr;
  } else if (resolved.status != resolve_status::missing || !mode.writing) {
    return nullptr;
  }
  auto file = open_host(resolved.host_path(), mode_text);
  if (file && resolved.status == resolve_status::missing) dos.listings().forget_folder(resolved.folder);
  return file;
}

std::unique_ptr<text_file> text_file::open_host(const std::string& host_path, std::string_view mode_text) {
  const mode_info mode = parse_mode(mode_text);
  if (!mode.valid) return nullptr;
  auto file = host::open_file(host_path, mode.kind);
  if (!file) return nullptr;
  if (mode.kind == host::open_kind::read_append) {
    drop_trailing_ctrl_z(*file);
    host::seek_file(*file, 0, false);
  }
  return std::make_unique<text_file>(key{}, *file, mode.binary, mode.appending, mode.reading, mode.writing);
}

text_file::~text_file() { close(); }

bool text_file::fill() {
  if (in_pos_ < in_.size()) return true;
  in_.resize(chunk_size);
  const long got = host::read_file(file_, in_.data(), in_.size());
  in_.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  in_pos_ = 0;
  return !in_.empty();
}

int text_file::next_raw() {
  if (!fill()) return -1;
  return static_cast<unsigned char>(in_[in_pos_++]);
}

int text_file::peek_raw() {
  if (!fill()) return -1;
  return static_cast<unsigned char>(in_[in_pos_]);
}

int text_file::read_char() {
  if (!can_read_ || closed_) return -1;
  if (!out_.empty()) flush_writes();
  if (binary_) return next_raw();
  if (at_ctrl_z_) return -1;
  const int ch = next_raw();
  if (ch == ctrl_z) {
    at_ctrl_z_ = true;
    return -1;
  }
  if (ch == '\r' && peek_raw() == '\n') return next_raw();
  return ch;
}

bool text_file::read_line(char* buffer, std::size_t size) {
  if (size == 0) return false;
  std::size_t length = 0;
  while (length + 1 < size) {
    // Ordinary bytes straight from the buffer; CR, LF and Ctrl-Z one at a
    // time through read_char, which knows what they mean.
    if (!binary_ && !at_ctrl_z_ && out_.empty() && can_read_ && !closed_ && in_pos_ < in_.size()) {
      const char* const start = in_.data() + in_pos_;
      const std::size_t room = std::min(size - 1 - length, in_.size() - in_pos_);
      // Up to the first byte read_char must see (vectorised searches: the
      // log is read line by line, a hundred thousand of them).
      std::size_t run = room;
      for (const char special : {'\n', '\r', '\x1A'})
        if (const void* at = std::memchr(start, special, run)) run = static_cast<std::size_t>(static_cast<const char*>(at) - start);
      std::memcpy(buffer + length, start, run);
      length += run;
      in_pos_ += run;
      if (length + 1 >= size) break;
    }
    const int ch = read_char();
    if (ch < 0) break;
    buffer[length++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  if (length == 0 && size > 1) return false;
  buffer[length] = '\0';
  return true;
}

bool text_file::write(std::string_view text) {
  if (!can_write_ || closed_) return false;
  if (binary_) {
    out_.append(text);
  } else {
    append_as_dos_text(out_, text);
  }
  // Appended text goes out in one write at close, so a block is never half
  // there; other files are written as they fill.
  if (!appending_ && out_.size() >= chunk_size) return flush_writes();
  return !write_failed_;
}

bool text_file::printf(const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) {
    write_failed_ = true;
    return false;
  }
  return write(std::string_view(buffer, static_cast<std::size_t>(length)));
}

bool text_file::flush_writes() {
  if (out_.empty()) return !write_failed_;
  if (appending_) {
    // Keep the reading position; append at the end; cut back a short write.
    const std::int64_t read_position = host::tell_file(file_) - static_cast<std::int64_t>(in_.size() - in_pos_);
    const std::int64_t size = host::file_size(file_);
    bool ok = size >= 0 && host::seek_file(file_, size, false) && host::write_file(file_, out_.data(), out_.size());
    if (!ok && size >= 0) host::truncate_file(file_, size);
    if (!ok) write_failed_ = true;
    in_.clear();
    in_pos_ = 0;
    if (read_position >= 0) host::seek_file(file_, read_position, false);
  } else if (!host::write_file(file_, out_.data(), out_.size())) {
    write_failed_ = true;
  }
  out_.clear();
  return !write_failed_;
}

void text_file::rewind() {
  if (closed_) return;
  flush_writes();
  host::seek_file(file_, 0, false);
  in_.clear();
  in_pos_ = 0;
  at_ctrl_z_ = false;
}

void text_file::seek_end() {
  if (closed_) return;
  flush_writes();
  host::seek_file(file_, 0, true);
  in_.clear();
  in_pos_ = 0;
}

bool text_file::close() {
  if (closed_) return !write_failed_;
  flush_writes();
  if (!host::close_file(file_)) write_failed_ = true;
  closed_ = true;
  return !write_failed_;
}

bool text_file::close_durably() {
  if (closed_) return !write_failed_;
  if (!flush_writes() || !host::sync_file(file_)) write_failed_ = true;
  return close();
}

namespace {

constexpr std::uint64_t max_reserved_size = 256u * 1024 * 1024;
constexpr std::size_t reserve_slack = 64 * 1024;

}  // namespace

file_replacement::file_replacement(key, dos_system& dos, std::string folder, std::string host_path)
    : dos_(dos), folder_(std::move(folder)), host_path_(std::move(host_path)) {}

std::unique_ptr<file_replacement> file_replacement::begin(dos_system& dos, std::string_view path) {
  const resolved_path resolved = resolve_dos_path(dos, path);
  if (resolved.status == resolve_status::found) {
    if (!dos.listings().ensure_details(resolved.folder, *resolved.entry) ||
        (resolved.entry->attributes & (attr::directory | attr::read_only)) != 0)
      return nullptr;
  } else if (resolved.status != resolve_status::missing) {
    return nullptr;
  }
  auto replacement = std::make_unique<file_replacement>(key{}, dos, resolved.folder, resolved.host_path());
  // The new text is mostly the old one again: room for it at once, rather
  // than growing by doubling to twice its size.
  if (resolved.status == resolve_status::found && resolved.entry->size < max_reserved_size)
    replacement->bytes_.reserve(static_cast<std::size_t>(resolved.entry->size) + reserve_slack);
  return replacement;
}

void file_replacement::write(std::string_view text) { append_as_dos_text(bytes_, text); }

file_replacement::outcome file_replacement::commit() {
  if (file_holds(host_path_, bytes_)) return outcome::unchanged;
  const std::string temp = temporary_path_for(host_path_);
  host::remove_file(temp);  // left by a run that was stopped mid-write
  auto file = host::open_file(temp, host::open_kind::create_exclusive);
  if (!file) return outcome::failed;
  bool ok = host::write_file(*file, bytes_.data(), bytes_.size()) && host::sync_file(*file);
  ok = host::close_file(*file) && ok;
  ok = ok && host::rename_path(temp, host_path_);
  if (!ok) host::remove_file(temp);
  dos_.listings().forget_folder(folder_);
  return ok ? outcome::replaced : outcome::failed;
}

}  // namespace krondell

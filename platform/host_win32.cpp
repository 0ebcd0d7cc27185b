// Windows implementation of the host services: the one file that knows how
// Windows names paths, files, sockets and programs. Wide (W) calls only,
// with UTF-8 inside the program; every file is opened in binary mode.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string_view>

#include "arguments.h"
#include "folder_watch.h"
#include "host.h"
#include "shared_library.h"
#include "stream_socket.h"
#include "windows_paths.h"

namespace krondell {
namespace {
std::string error_text(int error);
}  // namespace
}  // namespace krondell

// The C runtime expands no wildcards in a program's arguments: an upload
// named *.ZIP is one name, as the caller wrote it.
extern "C" {
int _dowildcard = 0;
}

namespace krondell::host {

// The HANDLE inside a native handle.
struct native_handle_access {
  static HANDLE handle(native_handle value) { return reinterpret_cast<HANDLE>(value.value_); }
  static native_handle of(HANDLE handle) {
    native_handle value;
    value.value_ = reinterpret_cast<std::intptr_t>(handle);
    return value;
  }
  static native_handle of_socket(SOCKET socket) {
    native_handle value;
    value.value_ = static_cast<std::intptr_t>(socket);
    return value;
  }
  static SOCKET socket(native_handle value) { return static_cast<SOCKET>(value.value_); }
};

namespace {

constexpr char separator = '\\';

// Standard output as the C runtime's descriptor 1 has it when written to,
// so a redirection made after the handle was taken (_dup2) is followed, as
// a POSIX descriptor 1 follows dup2.
const HANDLE current_standard_output = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-100));

HANDLE raw(native_handle value) {
  const HANDLE handle = native_handle_access::handle(value);
  if (handle != current_standard_output) return handle;
  return reinterpret_cast<HANDLE>(_get_osfhandle(1));
}
native_handle handle_of(HANDLE handle) { return native_handle_access::of(handle); }

bool is_separator(char ch) { return ch == '\\' || ch == '/'; }

// The standard handles carry bytes: text mode turned "\n" into "\r\n" and
// stopped reads at Ctrl-Z. Files the C runtime opens are binary as well.
const bool binary_standard_handles = [] {
  _setmode(0, _O_BINARY);
  _setmode(1, _O_BINARY);
  _setmode(2, _O_BINARY);
  _fmode = _O_BINARY;
  return true;
}();

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring result(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string result(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
  return result;
}

// A path as Win32 reads it, '/' as '\': for the calls that take no
// verbatim path (the current folder, a program to start) and for devices.
std::wstring plain_wide_path(std::string_view path) {
  std::wstring result = wide(path);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

std::string current_folder_text() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return {};
  std::wstring buffer(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, buffer.data());
  if (written == 0 || written >= length) return {};
  buffer.resize(written);
  return narrow(buffer);
}

// The current folder of another drive, which the process keeps in its
// environment ("=D:"); "D:" alone has no dots or spaces for Win32 to take.
std::string drive_current_folder(char drive) {
  const wchar_t name[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = GetFullPathNameW(name, MAX_PATH + 1, buffer, nullptr);
  if (length == 0 || length > MAX_PATH) return {};
  return narrow(std::wstring_view(buffer, length));
}

bool names_device(std::string_view path);

// A path for the wide calls, in the form they take as written: absolute
// and normalized by text (windows_paths.h), then verbatim ("\\?\"), so
// a trailing dot or space of a name is kept and "TWIN.ZIP." is never read
// as "TWIN.ZIP". A device name (NUL) stays as it is.
std::wstring wide_path(std::string_view path) {
  if (path.empty() || names_device(path)) return plain_wide_path(path);
  const std::string absolute = windows_absolute_path(path, current_folder_text(), drive_current_folder);
  if (absolute.empty()) return plain_wide_path(path);
  return wide(windows_verbatim_path(absolute));
}

char upper_ascii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

// How long the root part of a path is: "C:\" 3, "C:" 2, "\\server\share\"
// its length, "\" 1; 0 for a relative path.
std::size_t root_length(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])))
    return path.size() >= 3 && is_separator(path[2]) ? 3 : 2;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    std::size_t at = 2;
    for (int part = 0; part < 2 && at < path.size(); ++part) {
      while (at < path.size() && !is_separator(path[at])) ++at;
      if (at < path.size()) ++at;
    }
    return at;
  }
  return !path.empty() && is_separator(path[0]) ? 1 : 0;
}

std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (is_separator(path[i - 1])) return i - 1;
  return std::string_view::npos;
}

// NUL, CON, AUX, PRN, COM1-9, LPT1-9 and CLOCK$ name devices in every folder
// and with any extension: CreateFileW on "X:\UP\NUL.COM" opens the null
// device. A file the program makes or reads must never take such a name.
bool is_device_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  std::string base(name.substr(0, dot));
  while (!base.empty() && (base.back() == ' ' || base.back() == ':')) base.pop_back();
  for (char& ch : base) ch = upper_ascii(ch);
  static constexpr std::array<std::string_view, 7> plain = {"NUL", "CON", "AUX", "PRN", "CLOCK$", "CONIN$", "CONOUT$"};
  if (std::find(plain.begin(), plain.end(), base) != plain.end()) return true;
  return base.size() == 4 && (base.starts_with("COM") || base.starts_with("LPT")) && base[3] >= '1' && base[3] <= '9';
}

bool names_device(std::string_view path) {
  const std::size_t last = last_separator(path);
  std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
  if (name.size() >= 2 && name[1] == ':' && last == std::string_view::npos) name.remove_prefix(2);
  return !name.empty() && is_device_name(name);
}

access access_of_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_DIRECTORY:
    case ERROR_CANT_RESOLVE_FILENAME:
      return access::not_found;
    case ERROR_NOT_READY:
    case ERROR_INVALID_DRIVE:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_NO_MEDIA_IN_DRIVE:
      return access::not_ready;
    default:
      return access::failed;
  }
}

std::int64_t unix_seconds(FILETIME time) {
  ULARGE_INTEGER ticks;
  ticks.LowPart = time.dwLowDateTime;
  ticks.HighPart = time.dwHighDateTime;
  constexpr std::uint64_t ticks_per_second = 10000000ULL;
  constexpr std::uint64_t epoch_difference = 11644473600ULL;  // 1601 to 1970
  return static_cast<std::int64_t>(ticks.QuadPart / ticks_per_second) - static_cast<std::int64_t>(epoch_difference);
}

void fill_from_attributes(DWORD attributes, std::uint64_t size, FILETIME modified, entry_info& info) {
  info.type = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? entry_type::directory : entry_type::file;
  if ((attributes & FILE_ATTRIBUTE_DEVICE) != 0) info.type = entry_type::other;
  info.read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  info.hidden = (attributes & FILE_ATTRIBUTE_HIDDEN) != 0;
  info.system = (attributes & FILE_ATTRIBUTE_SYSTEM) != 0 || info.type == entry_type::other;
  info.size = info.type == entry_type::file ? size : 0;
  info.modified = unix_seconds(modified);
  info.details = true;
}

// Counts of the reads tests look at (relaxed: they are tallies only).
// Attributes come with each name here: no attribute reads to count.
struct call_counters {
  std::atomic<std::uint64_t> folder_listings{0};
  std::atomic<std::uint64_t> folder_stamps{0};
  std::atomic<std::uint64_t> entry_stats{0};
};
call_counters counters;

void count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// Facts about a path with links followed: the file itself is opened.
access stat_following(const std::string& path, entry_info& info) {
  count(counters.entry_stats);
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return access_of_error(GetLastError());
  BY_HANDLE_FILE_INFORMATION facts{};
  const bool disk = GetFileType(file) == FILE_TYPE_DISK;
  const bool known = disk && GetFileInformationByHandle(file, &facts) != 0;
  CloseHandle(file);
  if (!known) {
    info.type = entry_type::other;
    info.system = true;
    info.details = true;
    return access::ok;
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(facts.nFileSizeHigh) << 32) | facts.nFileSizeLow;
  fill_from_attributes(facts.dwFileAttributes, size, facts.ftLastWriteTime, info);
  return access::ok;
}

// Mutexes that stand for folder locks: closing one releases it first, or
// a waiting run would get it only when this thread ends.
std::mutex held_locks_guard;
std::set<HANDLE> held_locks;

bool release_if_lock(HANDLE handle) {
  const std::lock_guard<std::mutex> guard(held_locks_guard);
  const auto found = held_locks.find(handle);
  if (found == held_locks.end()) return false;
  held_locks.erase(found);
  ReleaseMutex(handle);
  return true;
}

}  // namespace

access list_folder(const std::string& path, std::vector<entry_info>& entries) {
  count(counters.folder_listings);
  entries.clear();
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(wide_path(join_path(path, "*")).c_str(), FindExInfoBasic, &found,
                                         FindExSearchNameMatch, nullptr, FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) {  // an empty root holds not even "."
      const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return access::ok;
    }
    return access_of_error(error);
  }
  do {
    const std::wstring_view name(found.cFileName);
    if (name == L"." || name == L"..") continue;
    entry_info info;
    info.name = narrow(name);
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      // A link counts as its target; a dangling one is left out.
      if (stat_following(join_path(path, info.name), info) != access::ok) continue;
    } else {
      const std::uint64_t size = (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
      fill_from_attributes(found.dwFileAttributes, size, found.ftLastWriteTime, info);
    }
    entries.push_back(std::move(info));
  } while (FindNextFileW(search, &found) != 0);
  const DWORD error = GetLastError();
  FindClose(search);
  return error == ERROR_NO_MORE_FILES ? access::ok : access_of_error(error);
}

access read_details(const std::string& path, entry_info& info) { return stat_following(path, info); }

access stat_path(const std::string& path, entry_info& info) { return stat_following(path, info); }

namespace {

constexpr std::int64_t ns_per_tick = 100;                  // FILETIME counts 100 ns ticks
constexpr std::int64_t ticks_1601_to_1970 = 116444736000000000;

std::int64_t unix_ns(LARGE_INTEGER ticks) { return (ticks.QuadPart - ticks_1601_to_1970) * ns_per_tick; }

}  // namespace

namespace {

// The stamps of a folder or a file, whichever `want_folder` asks for.
access read_stamp(const std::string& path, folder_stamp& stamp, bool want_folder) {
  const HANDLE opened = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return access_of_error(GetLastError());
  BY_HANDLE_FILE_INFORMATION identity{};
  FILE_BASIC_INFO times{};
  const bool read = GetFileInformationByHandle(opened, &identity) != 0 &&
                    GetFileInformationByHandleEx(opened, FileBasicInfo, &times, sizeof times) != 0;
  const DWORD error = GetLastError();
  CloseHandle(opened);
  if (!read) return access_of_error(error);
  if (((identity.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != want_folder) return access::not_found;
  stamp.device = identity.dwVolumeSerialNumber;
  stamp.inode = (std::uint64_t{identity.nFileIndexHigh} << 32) | identity.nFileIndexLow;
  stamp.modified_ns = unix_ns(times.LastWriteTime);
  stamp.changed_ns = unix_ns(times.ChangeTime);
  return access::ok;
}

}  // namespace

access read_folder_stamp(const std::string& path, folder_stamp& stamp) {
  count(counters.folder_stamps);
  return read_stamp(path, stamp, true);
}

access read_file_stamp(const std::string& path, folder_stamp& stamp) { return read_stamp(path, stamp, false); }

access list_folder(const std::string& path, std::vector<entry_info>& entries, folder_stamp& stamp) {
  // The stamp first: a change made while the folder is read moves the
  // stamp past the one given, so the listing is not trusted next time.
  const access stamped = read_folder_stamp(path, stamp);
  if (stamped != access::ok) return stamped;
  return list_folder(path, entries);
}

std::optional<native_handle> open_folder(const std::string& path) {
  const HANDLE folder = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return std::nullopt;
  return handle_of(folder);
}

// Windows has no reading relative to an open folder: the folder's own path,
// from its handle, and the name joined to it.
access read_details_at(native_handle folder, const std::string& name, entry_info& info) {
  wchar_t path[32768];
  const DWORD length = GetFinalPathNameByHandleW(raw(folder), path, 32768, FILE_NAME_NORMALIZED);
  if (length == 0 || length >= 32768) return access_of_error(GetLastError());
  return stat_following(join_path(narrow(std::wstring_view(path, length)), name), info);
}

call_counts calls_so_far() {
  call_counts now;
  now.folder_listings = counters.folder_listings.load(std::memory_order_relaxed);
  now.folder_stamps = counters.folder_stamps.load(std::memory_order_relaxed);
  now.entry_stats = counters.entry_stats.load(std::memory_order_relaxed);
  return now;
}

namespace {

// What one open file reads, written to another; false on an error.
bool copy_bytes(file_handle in, file_handle out) {
  std::vector<char> buffer(65536);
  for (;;) {
    const long got = read_file(in, buffer.data(), buffer.size());
    if (got == 0) return true;
    if (got < 0 || !write_file(out, buffer.data(), static_cast<std::size_t>(got))) return false;
  }
}

}  // namespace

namespace {

move_step failed_step(DWORD error) { return {move_outcome::failed, error_text(static_cast<int>(error))}; }

bool is_taken(DWORD error) { return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS; }

bool exists(const std::string& path) { return GetFileAttributesW(wide_path(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

// A copy flushed to the disk, under a new name, for a move across volumes
// or onto one that keeps no second links.
move_step stage_copy(const std::string& from, const std::string& staged) {
  const auto in = open_file(from, open_kind::read);
  if (!in) return failed_step(GetLastError());
  const auto out = open_file(staged, open_kind::create_exclusive);
  if (!out) {
    const DWORD error = GetLastError();
    close_file(*in);
    return is_taken(error) ? move_step{move_outcome::taken, {}} : failed_step(error);
  }
  bool ok = copy_bytes(*in, *out);
  DWORD error = ERROR_SUCCESS;
  if (!ok) error = GetLastError();
  ok = ok && sync_file(*out);
  if (!ok && error == ERROR_SUCCESS) error = GetLastError();
  close_file(*in);
  ok = close_file(*out) && ok;
  if (!ok) {
    DeleteFileW(wide_path(staged).c_str());
    return failed_step(error == ERROR_SUCCESS ? ERROR_WRITE_FAULT : error);
  }
  return {move_outcome::moved, {}};
}

// Removes a file whatever its read-only attribute; the attribute is put
// back when it still cannot be removed.
bool remove_whatever_attributes(const std::string& path) {
  const std::wstring name = wide_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError() == ERROR_FILE_NOT_FOUND;
  const bool read_only = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  if (read_only) SetFileAttributesW(name.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (DeleteFileW(name.c_str()) != 0) return true;
  const DWORD error = GetLastError();
  if (read_only) SetFileAttributesW(name.c_str(), attributes);
  SetLastError(error);
  return false;
}

}  // namespace

bool discard_file(const std::string& path) {
  if (names_device(path)) return false;
  return remove_whatever_attributes(path);
}

namespace {

// The root of the volume a path lies on ("C:\\", a mount point, a share).
std::optional<std::wstring> volume_of(const std::string& path) {
  wchar_t volume[MAX_PATH + 1];
  if (GetVolumePathNameW(wide_path(path).c_str(), volume, MAX_PATH + 1) == 0) return std::nullopt;
  return std::wstring(volume);
}

bool same_volume(const std::string& a, const std::string& b) {
  const auto first = volume_of(a);
  const auto second = volume_of(b);
  return first && second && CompareStringOrdinal(first->c_str(), -1, second->c_str(), -1, TRUE) == CSTR_EQUAL;
}

move_step rename_new(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING an existing target is never
  // replaced, and without MOVEFILE_COPY_ALLOWED nothing is copied.
  if (MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0)
    return {move_outcome::moved, {}};
  const DWORD error = GetLastError();
  return is_taken(error) ? move_step{move_outcome::taken, {}} : failed_step(error);
}

}  // namespace

move_step stage_file(const std::string& from, const std::string& staged) {
  if (names_device(staged)) return {move_outcome::failed, "a device name"};
  if (!same_volume(from, parent_folder(staged))) {
    const move_step step = stage_copy(from, staged);
    return {step.outcome, step.error, true};
  }
  // One volume: the last step is one rename. An empty file under the
  // staged name shows that the folder takes new names.
  const auto placeholder = open_file(staged, open_kind::create_exclusive);
  if (!placeholder) {
    const DWORD error = GetLastError();
    return is_taken(error) ? move_step{move_outcome::taken, {}} : failed_step(error);
  }
  close_file(*placeholder);
  return {move_outcome::moved, {}, false};
}

move_step finish_move(const std::string& from, const std::string& staged, const std::string& to, bool staged_copy) {
  if (names_device(to)) return {move_outcome::failed, "a device name"};
  if (!staged_copy) {
    // A read-only file is renamed as any other.
    const move_step step = rename_new(from, to);
    if (step.outcome != move_outcome::moved) return step;
    DeleteFileW(wide_path(staged).c_str());
  } else {
    if (exists(staged)) {
      const move_step step = rename_new(staged, to);
      if (step.outcome != move_outcome::moved) return step;
    }
    if (!remove_whatever_attributes(from)) {
      // Still on the board: the file is kept at one place, there.
      const move_step failed = failed_step(GetLastError());
      remove_whatever_attributes(to);
      return failed;
    }
  }
  if (exists(from)) return {move_outcome::failed, "it is still on the board"};
  return {move_outcome::moved, {}};
}

namespace {
volatile LONG interrupt_seen = 0;
BOOL WINAPI note_interrupt(DWORD) {
  InterlockedExchange(&interrupt_seen, 1);
  return TRUE;
}
}  // namespace

void catch_interrupts() { SetConsoleCtrlHandler(note_interrupt, TRUE); }
bool interrupt_requested() { return InterlockedCompareExchange(&interrupt_seen, 0, 0) != 0; }

access probe_root(const std::string& path) {
  const DWORD attributes = GetFileAttributesW(wide_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return access::not_ready;
  std::vector<entry_info> entries;
  return list_folder(path, entries) == access::ok ? access::ok : access::not_ready;
}

bool make_folder(const std::string& path) {
  if (names_device(path)) return false;
  return CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0;
}

bool remove_file(const std::string& path) {
  const std::wstring name = wide_path(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (!link && (attributes & FILE_ATTRIBUTE_READONLY) != 0) return false;  // read-only, as DOS refuses it
  return DeleteFileW(name.c_str()) != 0;
}

bool rename_path(const std::string& from, const std::string& to) {
  if (names_device(to)) return false;
  // The C runtime's rename never replaces; a whole-file replacement must.
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool copy_file(const std::string& from, const std::string& to) {
  const auto in = open_file(from, open_kind::read);
  if (!in) return false;
  const auto out = open_file(to, open_kind::create_exclusive);
  if (!out) {
    close_file(*in);
    return false;
  }
  bool ok = copy_bytes(*in, *out);
  close_file(*in);
  ok = close_file(*out) && ok;
  if (!ok) DeleteFileW(wide_path(to).c_str());
  return ok;
}

std::string current_folder() {
  const DWORD length = GetCurrentDirectoryW(0, nullptr);
  if (length == 0) return root_folder();
  std::wstring buffer(length, L'\0');
  const DWORD written = GetCurrentDirectoryW(length, buffer.data());
  if (written == 0 || written >= length) return root_folder();
  buffer.resize(written);
  return without_trailing_separators(narrow(buffer));
}

std::optional<std::string> environment(const std::string& name) {
  const std::wstring wide_name = wide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (length == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(length, L'\0');
  const DWORD written = GetEnvironmentVariableW(wide_name.c_str(), value.data(), length);
  if (written >= length) return std::nullopt;
  value.resize(written);
  return narrow(value);
}

std::vector<std::string> environment_block() {
  std::vector<std::string> block;
  wchar_t* strings = GetEnvironmentStringsW();
  if (strings == nullptr) return block;
  for (const wchar_t* entry = strings; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    if (entry[0] == L'=') continue;  // the shell's per-drive folders ("=C:=C:\wwiv")
    block.push_back(narrow(entry));
  }
  FreeEnvironmentStringsW(strings);
  return block;
}

std::optional<std::string> real_path(const std::string& path) {
  const HANDLE file = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  if (length >= buffer.size()) {
    buffer.assign(length + 1, L'\0');
    length = GetFinalPathNameByHandleW(file, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
  }
  CloseHandle(file);
  if (length == 0 || length >= buffer.size()) return std::nullopt;
  buffer.resize(length);
  std::string result = narrow(buffer);
  if (result.starts_with("\\\\?\\UNC\\")) {
    result = "\\\\" + result.substr(8);
  } else if (result.starts_with("\\\\?\\")) {
    result = result.substr(4);
  }
  return without_trailing_separators(result);
}

// SetCurrentDirectoryW takes no verbatim path; a folder named with a
// trailing dot is no current folder.
bool change_folder(const std::string& path) {
  return SetCurrentDirectoryW(plain_wide_path(absolute_path(path)).c_str()) != 0;
}

// By text, as windows_paths.h reads a path: GetFullPathNameW would take
// the trailing dots and spaces off the last name.
std::string absolute_path(const std::string& path) {
  if (names_device(path)) return path;
  const std::string absolute = windows_absolute_path(path, current_folder_text(), drive_current_folder);
  return absolute.empty() ? path : absolute;
}

// LockFileEx takes no folder handle: a named mutex keyed by the folder's
// canonical path stands for the folder, in the Global namespace so runs
// in other sessions see it too. An abandoned mutex (its run died) is taken.
std::optional<native_handle> lock_folder(const std::string& path, const std::function<void()>& waiting) {
  const auto canonical = real_path(path);
  if (!canonical) return std::nullopt;
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a over the upper-cased path
  for (const char ch : *canonical) {
    hash ^= static_cast<unsigned char>(upper_ascii(ch == '/' ? '\\' : ch));
    hash *= 1099511628211ULL;
  }
  char name[64];
  std::snprintf(name, sizeof name, "Global\\krondell-folder-%016llx", static_cast<unsigned long long>(hash));
  HANDLE mutex = CreateMutexW(nullptr, FALSE, wide(name).c_str());
  if (mutex == nullptr) mutex = CreateMutexW(nullptr, FALSE, wide(name).substr(7).c_str());  // no Global rights
  if (mutex == nullptr) return std::nullopt;
  DWORD state = WaitForSingleObject(mutex, 0);
  if (state == WAIT_TIMEOUT) {
    if (waiting) waiting();
    state = WaitForSingleObject(mutex, INFINITE);
  }
  if (state != WAIT_OBJECT_0 && state != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return std::nullopt;
  }
  const std::lock_guard<std::mutex> guard(held_locks_guard);
  held_locks.insert(mutex);
  return handle_of(mutex);
}

// ---- Host paths: drive roots ("C:\"), UNC shares, '\' between components
// ('/' read as '\'), names compared without regard to case.

std::string root_folder() {
  const std::string here = [] {
    const DWORD length = GetCurrentDirectoryW(0, nullptr);
    std::wstring buffer(length, L'\0');
    const DWORD written = length == 0 ? 0 : GetCurrentDirectoryW(length, buffer.data());
    buffer.resize(written < length ? written : 0);
    return narrow(buffer);
  }();
  const std::size_t root = root_length(here);
  if (root < 2) return "C:\\";
  std::string result = here.substr(0, root);
  if (!is_separator(result.back())) result.push_back(separator);
  return result;
}

// A drive root ("C:\..."), a share ("\\server\share", with or without
// more after it) or the current drive's root ("\..."); not "C:", which
// starts at that drive's current folder.
bool is_absolute_path(std::string_view path) {
  const std::size_t root = root_length(path);
  if (root > 2 && is_separator(path[0]) && is_separator(path[1])) return true;
  return root > 0 && is_separator(path[root - 1]);
}

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t start = root_length(path);
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string join_path(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string path(folder);
  if (name.empty()) return path;
  if (!is_separator(path.back()) && !(path.size() == 2 && path[1] == ':')) path.push_back(separator);
  path += name;
  return path;
}

std::string join_path(std::string_view root, const std::vector<std::string>& components) {
  std::string path = root.empty() ? root_folder() : std::string(root);
  for (const auto& part : components) path = join_path(path, part);
  return path;
}

bool is_within(std::string_view path, std::string_view root) {
  if (root.size() > path.size()) return false;
  for (std::size_t i = 0; i < root.size(); ++i) {
    const char a = path[i];
    const char b = root[i];
    if (is_separator(a) && is_separator(b)) continue;
    if (upper_ascii(a) != upper_ascii(b)) return false;
  }
  return path.size() == root.size() || is_separator(root.back()) || is_separator(path[root.size()]);
}

std::vector<std::string> components_below(std::string_view path, std::string_view root) {
  const std::string_view rest = path.substr(std::min(root.size(), path.size()));
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < rest.size()) {
    std::size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    if (end > start) parts.emplace_back(rest.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::string parent_folder(std::string_view path) {
  const std::size_t root = root_length(path);
  const std::size_t last = last_separator(path);
  if (last == std::string_view::npos || last + 1 < root) return root > 0 ? std::string(path.substr(0, root)) : ".";
  if (last + 1 <= root) return std::string(path.substr(0, root));
  return std::string(path.substr(0, last));
}

std::string last_component(std::string_view path) {
  const std::size_t last = last_separator(path);
  if (last != std::string_view::npos) return std::string(path.substr(last + 1));
  const std::size_t root = root_length(path);
  return std::string(path.substr(root));
}

std::string without_trailing_separators(std::string_view path) {
  const std::size_t root = root_length(path);
  while (path.size() > std::max<std::size_t>(root, 1) && is_separator(path.back())) path.remove_suffix(1);
  return std::string(path);
}

std::string null_device() { return "NUL"; }

std::string default_signature_folder() { return "C:\\Program Files\\ClamAV\\database"; }

// libclamav is not built for Windows: ClamAV's clamd service scans, on the
// TCP port its clamd.conf sets by default.
std::string default_clamd_address() { return "127.0.0.1:3310"; }

std::string executable_folder() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return ".";
    if (length < buffer.size()) {
      buffer.resize(length);
      return parent_folder(narrow(buffer));
    }
    if (buffer.size() > 32768) return ".";
    buffer.resize(buffer.size() * 2);
  }
}

// Each drive letter the system has is its own DOS drive.
std::array<std::string, 26> default_drive_roots() {
  std::array<std::string, 26> drives;
  const DWORD present = GetLogicalDrives();
  for (int i = 0; i < 26; ++i)
    if ((present & (DWORD{1} << i)) != 0)
      drives[static_cast<std::size_t>(i)] = std::string(1, static_cast<char>('A' + i)) + ":\\";
  return drives;
}

// PATH holds C:\Windows\System32, whose sort.exe would take the place of
// the companion SORT.EXE.
bool tools_before_search_list() { return true; }

// A search by the short name finds the entry whose short name it is; the
// name must be that short name, not a long name the search also matched.
std::optional<std::string> long_name(const std::string& folder, std::string_view short_name) {
  if (short_name.empty() || short_name.find_first_of("*?\\/") != std::string_view::npos || names_device(short_name))
    return std::nullopt;
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileExW(wide_path(join_path(folder, short_name)).c_str(), FindExInfoStandard, &found,
                                         FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return std::nullopt;
  FindClose(search);
  if (found.cAlternateFileName[0] == L'\0' || _wcsicmp(found.cAlternateFileName, wide(short_name).c_str()) != 0)
    return std::nullopt;
  return narrow(found.cFileName);
}

bool is_host_shell(std::string_view program) {
  std::string name = last_component(program);
  for (char& ch : name) ch = upper_ascii(ch);
  return name == "CMD.EXE" || name == "CMD";
}

std::optional<file_handle> open_file(const std::string& path, open_kind kind) {
  open_failure why = open_failure::none;
  return open_file(path, kind, why);
}

namespace {

struct open_request {
  DWORD access = 0;
  DWORD disposition = OPEN_EXISTING;
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  bool truncate = false;
};

open_request request_of(open_kind kind) {
  constexpr DWORD append_only = FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  switch (kind) {
    case open_kind::read: return {GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, false};
    case open_kind::write_truncate: return {GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true};
    case open_kind::write_append: return {append_only, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, false};
    case open_kind::read_write: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, true};
    case open_kind::read_append: return {GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, false};
    // CREATE_NEW fails on anything already there, a link included (the C
    // runtime ignores fopen's "x").
    case open_kind::create_exclusive: return {GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, false};
    case open_kind::append_regular:
      return {append_only, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, false};
  }
  return {};
}

open_failure failure_of(const std::wstring& path, DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return open_failure::missing;
    case ERROR_ACCESS_DENIED: {
      const DWORD attributes = GetFileAttributesW(path.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return open_failure::not_regular;
      return open_failure::failed;
    }
    default: return open_failure::failed;
  }
}

// Only a file on a disk: never a pipe, a console or a device.
bool is_regular(HANDLE file, bool link_refused) {
  if (GetFileType(file) != FILE_TYPE_DISK) return false;
  BY_HANDLE_FILE_INFORMATION facts{};
  if (GetFileInformationByHandle(file, &facts) == 0) return false;
  if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  return !link_refused || (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

std::optional<file_handle> open_file(const std::string& path, open_kind kind, open_failure& why) {
  if (names_device(path)) {
    why = open_failure::not_regular;
    return std::nullopt;
  }
  const open_request request = request_of(kind);
  const std::wstring name = wide_path(path);
  const HANDLE file = CreateFileW(name.c_str(), request.access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, request.disposition, request.flags, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why = failure_of(name, GetLastError());
    return std::nullopt;
  }
  if (!is_regular(file, kind == open_kind::append_regular)) {
    CloseHandle(file);
    why = open_failure::not_regular;
    return std::nullopt;
  }
  if (request.truncate && SetEndOfFile(file) == 0) {
    CloseHandle(file);
    why = open_failure::failed;
    return std::nullopt;
  }
  why = open_failure::none;
  return handle_of(file);
}

std::FILE* stream_of(file_handle file, const char* mode) {
  const std::string_view text(mode);
  int flags = _O_BINARY;
  if (text.find('+') != std::string_view::npos) {
    flags |= _O_RDWR;
  } else if (text.find('r') == std::string_view::npos) {
    flags |= _O_WRONLY;
  } else {
    flags |= _O_RDONLY;
  }
  if (text.find('a') != std::string_view::npos) flags |= _O_APPEND;
  const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(raw(file)), flags);
  if (descriptor < 0) {
    CloseHandle(raw(file));
    return nullptr;
  }
  std::string binary_mode(text);
  if (binary_mode.find('b') == std::string::npos) binary_mode.push_back('b');
  std::FILE* stream = _fdopen(descriptor, binary_mode.c_str());
  if (stream == nullptr) _close(descriptor);
  return stream;
}

int stream_descriptor(std::FILE* stream) { return _fileno(stream); }

long read_file(file_handle file, void* buffer, std::size_t size) {
  const DWORD wanted = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (ReadFile(raw(file), buffer, wanted, &got, nullptr) == 0) {
    return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;  // a pipe's writer closed it: the end
  }
  return static_cast<long>(got);
}

bool write_file(file_handle file, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    DWORD done = 0;
    if (WriteFile(raw(file), bytes, chunk, &done, nullptr) == 0 || done == 0) return false;
    bytes += done;
    size -= done;
  }
  return true;
}

bool seek_file(file_handle file, std::int64_t offset, bool from_end) {
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  return SetFilePointerEx(raw(file), distance, nullptr, from_end ? FILE_END : FILE_BEGIN) != 0;
}

std::int64_t file_size(file_handle file) {
  LARGE_INTEGER size;
  if (GetFileSizeEx(raw(file), &size) == 0) return -1;
  return size.QuadPart;
}

namespace {

// Volume serial, file index, size, last write and change time of an open
// file; false for a folder or when they cannot be read.
bool identity_of_handle(HANDLE opened, file_identity& identity) {
  BY_HANDLE_FILE_INFORMATION facts{};
  FILE_BASIC_INFO times{};
  if (GetFileInformationByHandle(opened, &facts) == 0 ||
      GetFileInformationByHandleEx(opened, FileBasicInfo, &times, sizeof times) == 0)
    return false;
  if ((facts.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  identity.device = facts.dwVolumeSerialNumber;
  identity.inode = (std::uint64_t{facts.nFileIndexHigh} << 32) | facts.nFileIndexLow;
  identity.size = (std::uint64_t{facts.nFileSizeHigh} << 32) | facts.nFileSizeLow;
  identity.modified_ns = unix_ns(times.LastWriteTime);
  identity.changed_ns = unix_ns(times.ChangeTime);
  return true;
}

}  // namespace

bool read_open_identity(file_handle file, file_identity& identity) { return identity_of_handle(raw(file), identity); }

access read_path_identity(const std::string& path, file_identity& identity) {
  const HANDLE opened = CreateFileW(wide_path(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (opened == INVALID_HANDLE_VALUE) return access_of_error(GetLastError());
  const bool read = identity_of_handle(opened, identity);
  CloseHandle(opened);
  return read ? access::ok : access::not_found;
}

std::int64_t tell_file(file_handle file) {
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  if (SetFilePointerEx(raw(file), zero, &position, FILE_CURRENT) == 0) return -1;
  return position.QuadPart;
}

bool truncate_file(file_handle file, std::int64_t size) {
  // SetEndOfFile cuts at the file pointer; the position stays where it was.
  const std::int64_t position = tell_file(file);
  if (position < 0 || !seek_file(file, size, false)) return false;
  const bool cut = SetEndOfFile(raw(file)) != 0;
  return seek_file(file, position, false) && cut;
}

bool sync_file(file_handle file) { return FlushFileBuffers(raw(file)) != 0; }

bool close_file(file_handle file) {
  if (native_handle_access::handle(file) == current_standard_output) return true;
  release_if_lock(raw(file));
  return CloseHandle(raw(file)) != 0;
}

native_handle standard_output() { return handle_of(current_standard_output); }

bool is_terminal(native_handle handle) {
  DWORD mode = 0;
  return GetConsoleMode(raw(handle), &mode) != 0;
}

bool terminal_shows_utf8(bool) { return true; }

// A console shows UTF-16 text; bytes written to it would be read in its
// output code page, whatever that is.
bool write_terminal(native_handle handle, std::string_view text) {
  const HANDLE console = raw(handle);
  DWORD mode = 0;
  if (GetConsoleMode(console, &mode) == 0) return write_file(handle, text.data(), text.size());
  const std::wstring shown = wide(text);
  std::size_t at = 0;
  while (at < shown.size()) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(shown.size() - at, 16384));
    DWORD done = 0;
    if (WriteConsoleW(console, shown.data() + at, chunk, &done, nullptr) == 0 || done == 0) return false;
    at += done;
  }
  return true;
}

namespace {

// One argument as the C runtime's parser reads it back: quoted when it
// holds a space, a tab or a quote, with the backslashes before a quote
// doubled.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(ch);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

std::wstring command_line_of(const std::vector<std::string>& arguments) {
  std::wstring line;
  for (const auto& argument : arguments) {
    if (!line.empty()) line.push_back(L' ');
    append_quoted(line, wide(argument));
  }
  return line;
}

// "NAME=value\0...\0\0", sorted by name as Windows expects.
std::wstring environment_block_of(const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  entries.reserve(environment.size());
  for (const auto& variable : environment) entries.push_back(wide(variable));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return _wcsicmp(a.c_str(), b.c_str()) < 0;
  });
  std::wstring block;
  for (const auto& entry : entries) {
    block += entry;
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Every child goes into one job that dies with this process: a tool must
// end with the run that started it, never write on alone.
HANDLE children_job() {
  static const HANDLE job = [] {
    HANDLE made = CreateJobObjectW(nullptr, nullptr);
    if (made == nullptr) return made;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    return made;
  }();
  return job;
}

HANDLE inheritable_file(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                     disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritable_copy(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE copy = nullptr;
  if (DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0)
    return nullptr;
  return copy;
}

// The three standard handles of a child, each its own inheritable handle.
struct child_handles {
  std::array<HANDLE, 3> handles{nullptr, nullptr, nullptr};
  ~child_handles() {
    for (HANDLE handle : handles)
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
  bool open(const spawn_io& io) {
    handles[0] = inheritable_file(wide_path(io.input.empty() ? null_device() : io.input), GENERIC_READ, OPEN_EXISTING);
    if (handles[0] == INVALID_HANDLE_VALUE) return false;
    if (io.output.empty()) {
      handles[1] = inheritable_copy(raw(standard_output()));
    } else {
      const DWORD access = io.append_output ? (FILE_APPEND_DATA | SYNCHRONIZE) : GENERIC_WRITE;
      handles[1] = inheritable_file(wide_path(io.output), access, io.append_output ? OPEN_ALWAYS : CREATE_ALWAYS);
      if (handles[1] == INVALID_HANDLE_VALUE) return false;
    }
    handles[2] = inheritable_copy(GetStdHandle(STD_ERROR_HANDLE));
    return true;
  }
};

bool counts_as_signal(DWORD code) { return (code & 0xC0000000u) == 0xC0000000u; }  // an exception's status

// Starts the program suspended; `started` holds its process and thread
// when the outcome is exited (it has only been started).
spawn_outcome start_suspended(const std::string& path, const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment, const spawn_io& io,
                              PROCESS_INFORMATION& started) {
  started = PROCESS_INFORMATION{};
  if (names_device(path)) return spawn_outcome::not_found;
  child_handles standard;
  if (!standard.open(io)) return spawn_outcome::not_started;

  // Only the three standard handles are inherited, nothing else this
  // process holds open (the folder locks above all).
  std::vector<HANDLE> inherited;
  for (HANDLE handle : standard.handles)
    if (handle != nullptr && std::find(inherited.begin(), inherited.end(), handle) == inherited.end())
      inherited.push_back(handle);
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<unsigned char> list_memory(list_size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  if (InitializeProcThreadAttributeList(attributes, 1, 0, &list_size) == 0) return spawn_outcome::not_started;
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                            inherited.size() * sizeof(HANDLE), nullptr, nullptr);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard.handles[0];
  startup.StartupInfo.hStdOutput = standard.handles[1];
  startup.StartupInfo.hStdError = standard.handles[2];
  startup.lpAttributeList = attributes;

  std::wstring application = plain_wide_path(path);
  std::wstring line = command_line_of(arguments);
  std::wstring block = environment_block_of(environment);
  const BOOL made = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                                   CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT,
                                   block.data(), nullptr, &startup.StartupInfo, &started);
  const DWORD start_error = GetLastError();
  DeleteProcThreadAttributeList(attributes);
  if (made == 0) {
    return start_error == ERROR_FILE_NOT_FOUND || start_error == ERROR_PATH_NOT_FOUND ? spawn_outcome::not_found
                                                                                      : spawn_outcome::not_started;
  }
  return spawn_outcome::exited;
}

// Lets a process started suspended run; its handle stays open.
void resume(const PROCESS_INFORMATION& started) {
  ResumeThread(started.hThread);
  CloseHandle(started.hThread);
}

// How an ended process ended; its handle is closed.
spawn_outcome ended_outcome(HANDLE process, int& exit_code) {
  DWORD code = 0;
  const BOOL known = GetExitCodeProcess(process, &code);
  CloseHandle(process);
  if (known == 0) return spawn_outcome::not_started;
  if (counts_as_signal(code)) return spawn_outcome::signalled;
  exit_code = static_cast<int>(code & 0xFFu);
  return spawn_outcome::exited;
}

// A job of one program's own, for a wait with a time limit: closing it
// kills what is left in it.
HANDLE own_job() {
  HANDLE made = CreateJobObjectW(nullptr, nullptr);
  if (made == nullptr) return made;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (SetInformationJobObject(made, JobObjectExtendedLimitInformation, &limits, sizeof limits) == 0) {
    CloseHandle(made);
    return nullptr;
  }
  return made;
}

}  // namespace

spawn_outcome spawn_and_wait(const std::string& path, const std::vector<std::string>& arguments,
                             const std::vector<std::string>& environment, const spawn_io& io, int& exit_code) {
  exit_code = 0;
  PROCESS_INFORMATION started{};
  const spawn_outcome start = start_suspended(path, arguments, environment, io, started);
  if (start != spawn_outcome::exited) return start;
  if (const HANDLE job = children_job(); job != nullptr) AssignProcessToJobObject(job, started.hProcess);
  resume(started);
  WaitForSingleObject(started.hProcess, INFINITE);
  return ended_outcome(started.hProcess, exit_code);
}

spawn_outcome spawn_and_wait_limited(const std::string& path, const std::vector<std::string>& arguments,
                                     const std::vector<std::string>& environment, const spawn_io& io, int limit_ms,
                                     int& exit_code, bool& timed_out) {
  exit_code = 0;
  timed_out = false;
  PROCESS_INFORMATION started{};
  const spawn_outcome start = start_suspended(path, arguments, environment, io, started);
  if (start != spawn_outcome::exited) return start;
  const HANDLE process = started.hProcess;
  HANDLE job = own_job();
  if (job != nullptr && AssignProcessToJobObject(job, process) == 0) {
    // Windows 7 nests no jobs: a program this process runs in a job of its
    // own (every tool krondell starts is) goes into the job that dies with
    // this process, and only the program itself can be ended in time.
    CloseHandle(job);
    job = nullptr;
    if (const HANDLE shared = children_job(); shared != nullptr) AssignProcessToJobObject(shared, process);
  }
  resume(started);
  timed_out = WaitForSingleObject(process, static_cast<DWORD>(std::max(limit_ms, 0))) == WAIT_TIMEOUT;
  // Whatever is left in its job goes: the program, when it took too long,
  // and what it started.
  if (job != nullptr) {
    TerminateJobObject(job, 1);
  } else if (timed_out) {
    TerminateProcess(process, 1);
  }
  WaitForSingleObject(process, INFINITE);
  if (job != nullptr) CloseHandle(job);
  const spawn_outcome outcome = ended_outcome(process, exit_code);
  if (timed_out) {
    exit_code = 0;
    return spawn_outcome::signalled;
  }
  return outcome;
}

// Windows has no terminate or hang-up signal to take: Ctrl-C reaches the
// program as well, and this process lets it pass (the program ends of it).
spawn_outcome spawn_guarded(const std::string& path, const std::vector<std::string>& arguments,
                            const std::vector<std::string>& environment, const std::string& log_path, int,
                            int& exit_code, bool& interrupted) {
  catch_interrupts();
  spawn_io io;
  io.output = log_path;
  const spawn_outcome outcome = spawn_and_wait(path, arguments, environment, io, exit_code);
  interrupted = interrupt_requested();
  return outcome;
}

std::string executable_path() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return narrow(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool rename_no_replace(const std::string& from, const std::string& to) {
  if (names_device(to)) return false;
  // Without MOVEFILE_REPLACE_EXISTING an existing entry is never replaced.
  return MoveFileExW(wide_path(from).c_str(), wide_path(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// Programs beside this one (a private clamd) are not started on Windows:
// the caller says so and does without.
spawn_outcome start_program(const std::string&, const std::vector<std::string>&, const std::vector<std::string>&,
                            const std::string&, std::int64_t& id) {
  id = 0;
  return spawn_outcome::not_started;
}

bool background_programs_available() { return false; }

bool program_running(std::int64_t) { return false; }

void stop_program(std::int64_t, int) {}

void pause_ms(int milliseconds) { Sleep(static_cast<DWORD>(milliseconds)); }

std::int64_t process_id() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

// The start is the process's creation time (100 ns since 1601): an id given
// again has another.
std::optional<std::string> process_start(std::int64_t id) {
  if (id <= 0 || id > 0xFFFFFFFFll) return std::nullopt;
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(id));
  if (process == nullptr) {
    if (GetLastError() == ERROR_ACCESS_DENIED) return std::string();  // it runs, as another user
    return std::nullopt;
  }
  DWORD code = 0;
  const bool ended = GetExitCodeProcess(process, &code) != 0 && code != STILL_ACTIVE;
  FILETIME created{}, exited{}, kernel{}, user{};
  const bool timed = GetProcessTimes(process, &created, &exited, &kernel, &user) != 0;
  CloseHandle(process);
  if (ended) return std::nullopt;
  if (!timed) return std::string();
  const unsigned long long ticks =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return std::to_string(ticks);
}

std::string machine_name() {
  char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = sizeof name;
  if (GetComputerNameA(name, &size) == 0) return {};
  return std::string(name, size < sizeof name ? size : sizeof name - 1);
}

// Under the user's own folder for temporary files (GetTempPath: %TMP%,
// %TEMP%, the profile's), which other users cannot enter.
std::optional<std::string> make_temp_folder(const std::string& prefix) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = GetTempPathW(MAX_PATH + 1, base);
  if (length == 0 || length > MAX_PATH) return std::nullopt;
  const std::string folder = narrow(std::wstring_view(base, length));
  const unsigned long long seed = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 20);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    char tail[16];
    std::snprintf(tail, sizeof tail, "%06llx", (seed + attempt * 7919ull) & 0xFFFFFFull);
    const std::string path = join_path(folder, prefix + tail);
    if (CreateDirectoryW(wide_path(path).c_str(), nullptr) != 0) return path;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return std::nullopt;
  }
  return std::nullopt;
}

// A junction or link in the tree is removed itself, never what it names.
bool remove_tree(const std::string& path) {
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW(wide_path(join_path(path, "*")).c_str(), &found);
  bool removed = true;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring_view name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::string entry = join_path(path, narrow(name));
      const DWORD attributes = found.dwFileAttributes;
      if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        removed = remove_tree(entry) && removed;
      } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        removed = RemoveDirectoryW(wide_path(entry).c_str()) != 0 && removed;
      } else {
        SetFileAttributesW(wide_path(entry).c_str(), FILE_ATTRIBUTE_NORMAL);
        removed = DeleteFileW(wide_path(entry).c_str()) != 0 && removed;
      }
    } while (FindNextFileW(search, &found) != 0);
    FindClose(search);
  }
  return RemoveDirectoryW(wide_path(path).c_str()) != 0 && removed;
}

bool link_file(const std::string&, const std::string&) { return false; }

}  // namespace krondell::host

// The C runtime's own parser of the wide command line (msvcrt.dll, as the
// ANSI argv comes from), so the arguments split exactly as argv does.
struct crt_startup_info {
  int new_mode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** environment, int expand_wildcards,
                              crt_startup_info* startup);

namespace krondell {

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide_arguments = nullptr;
  wchar_t** wide_environment = nullptr;
  crt_startup_info startup{0};
  const bool read = __wgetmainargs(&count, &wide_arguments, &wide_environment, 0, &startup) >= 0 &&
                    wide_arguments != nullptr && count == argc;
  std::vector<std::string> arguments;
  arguments.reserve(static_cast<std::size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; ++i)
    arguments.push_back(read ? host::narrow(wide_arguments[i]) : std::string(argv[i]));
  return arguments;
}

std::optional<std::string> program_command_line() {
  const wchar_t* line = GetCommandLineW();
  if (line == nullptr) return std::nullopt;
  return host::narrow(line);
}

}  // namespace krondell

// ---- Stream sockets over Winsock. clamd on Windows listens on TCP only.

namespace krondell {
namespace {

using host::native_handle_access;

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

std::string error_text(int error) {
  wchar_t* text = nullptr;
  const DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(error), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), reinterpret_cast<wchar_t*>(&text), 0,
      nullptr);
  std::string result;
  if (length > 0 && text != nullptr) {
    std::wstring_view view(text, length);
    while (!view.empty() && (view.back() == L'\r' || view.back() == L'\n' || view.back() == L'.')) view.remove_suffix(1);
    const int size = WideCharToMultiByte(CP_UTF8, 0, view.data(), static_cast<int>(view.size()), nullptr, 0, nullptr, nullptr);
    result.assign(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(CP_UTF8, 0, view.data(), static_cast<int>(view.size()), result.data(), size, nullptr, nullptr);
  }
  if (text != nullptr) LocalFree(text);
  if (result.empty()) result = "error " + std::to_string(error);
  return result;
}

void set_socket_timeout(SOCKET socket, int option, int seconds) {
  const DWORD milliseconds = static_cast<DWORD>(seconds > 0 ? seconds : 0) * 1000u;
  ::setsockopt(socket, SOL_SOCKET, option, reinterpret_cast<const char*>(&milliseconds), sizeof milliseconds);
}

// connect() with a time limit: non-blocking, then a wait for writability.
bool connect_within(SOCKET socket, const sockaddr* address, int length, int timeout_s, int& error) {
  u_long non_blocking = 1;
  ioctlsocket(socket, FIONBIO, &non_blocking);
  if (::connect(socket, address, length) != 0) {
    error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return false;
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(socket, &writable);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(socket, &failed);
    timeval limit{timeout_s > 0 ? timeout_s : 0, 0};
    const int ready = ::select(0, nullptr, &writable, &failed, &limit);
    if (ready <= 0) {
      error = ready == 0 ? WSAETIMEDOUT : WSAGetLastError();
      return false;
    }
    if (FD_ISSET(socket, &failed)) {
      int socket_error = 0;
      int size = sizeof socket_error;
      ::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socket_error), &size);
      error = socket_error != 0 ? socket_error : WSAECONNREFUSED;
      return false;
    }
  }
  non_blocking = 0;
  ioctlsocket(socket, FIONBIO, &non_blocking);
  error = 0;
  return true;
}

}  // namespace

std::size_t stream_socket::local_path_limit() { return MAX_PATH; }

std::unique_ptr<stream_socket> stream_socket::connect_local(const std::string& path, int, socket_failure& failure,
                                                            std::string& error) {
  failure = socket_failure::no_socket;
  error = "clamd on Windows listens on TCP only; give KRONDELL_CLAMD as host:port, not " + path;
  return nullptr;
}

std::unique_ptr<stream_socket> stream_socket::connect_tcp(const std::string& host, const std::string& port,
                                                          int timeout_s, socket_failure& failure, std::string& error) {
  failure = socket_failure::none;
  error.clear();
  if (!winsock_ready()) {
    failure = socket_failure::no_socket;
    error = error_text(WSAGetLastError());
    return nullptr;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked_up = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (looked_up != 0) {
    failure = socket_failure::lookup;
    error = error_text(looked_up);
    return nullptr;
  }
  SOCKET connected = INVALID_SOCKET;
  failure = socket_failure::unreachable;
  for (const addrinfo* entry = found; entry != nullptr && connected == INVALID_SOCKET; entry = entry->ai_next) {
    const SOCKET candidate = ::WSASocketW(entry->ai_family, entry->ai_socktype, entry->ai_protocol, nullptr, 0,
                                          WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (candidate == INVALID_SOCKET) continue;
    int connect_error = 0;
    if (connect_within(candidate, entry->ai_addr, static_cast<int>(entry->ai_addrlen), timeout_s, connect_error)) {
      connected = candidate;
    } else {
      failure = connect_error == WSAETIMEDOUT ? socket_failure::timed_out : socket_failure::unreachable;
      error = error_text(connect_error);
      ::closesocket(candidate);
    }
  }
  ::freeaddrinfo(found);
  if (connected == INVALID_SOCKET) return nullptr;
  failure = socket_failure::none;
  error.clear();
  return std::make_unique<stream_socket>(native_handle_access::of_socket(connected));
}

stream_socket::~stream_socket() {
  if (handle_.valid()) ::closesocket(native_handle_access::socket(handle_));
}

void stream_socket::set_timeout(int seconds) {
  const SOCKET socket = native_handle_access::socket(handle_);
  set_socket_timeout(socket, SO_SNDTIMEO, seconds);
  set_socket_timeout(socket, SO_RCVTIMEO, seconds);
}

// Descriptor passing is for local sockets, which Windows' clamd does not
// offer: never sent.
bool stream_socket::send_with_file(const void*, std::size_t, std::FILE*) { return false; }

bool stream_socket::send_all(const void* data, std::size_t size) {
  const SOCKET socket = native_handle_access::socket(handle_);
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const int chunk = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
    const int sent = ::send(socket, bytes, chunk, 0);
    if (sent <= 0) {
      const int failed = sent < 0 ? WSAGetLastError() : WSAECONNRESET;
      timed_out_ = failed == WSAETIMEDOUT;
      last_error_ = error_text(failed);
      return false;
    }
    bytes += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

long stream_socket::receive(void* buffer, std::size_t size) {
  const SOCKET socket = native_handle_access::socket(handle_);
  const int wanted = static_cast<int>(std::min<std::size_t>(size, 1u << 20));
  const int got = ::recv(socket, static_cast<char*>(buffer), wanted, 0);
  if (got >= 0) return static_cast<long>(got);
  const int failed = WSAGetLastError();
  timed_out_ = failed == WSAETIMEDOUT;
  last_error_ = error_text(failed);
  return -1;
}

}  // namespace krondell

// ---- Folder watches: ReadDirectoryChangesW, one overlapped read a folder.

namespace krondell {

struct folder_watch::state {
  struct one {
    std::string folder;
    HANDLE handle = INVALID_HANDLE_VALUE;
    HANDLE event = nullptr;
    bool gone = false;  // said once
    OVERLAPPED overlapped{};
    std::vector<DWORD> buffer = std::vector<DWORD>(16384);  // DWORD-aligned, as the call wants
    ~one() {
      if (handle != INVALID_HANDLE_VALUE) {
        CancelIo(handle);
        CloseHandle(handle);
      }
      if (event != nullptr) CloseHandle(event);
    }
    // Asks for the next changes.
    bool read() {
      ResetEvent(event);
      overlapped = OVERLAPPED{};
      overlapped.hEvent = event;
      return ReadDirectoryChangesW(
                 handle, buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), FALSE,
                 FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE, nullptr,
                 &overlapped, nullptr) != 0;
    }
  };
  std::vector<std::unique_ptr<one>> folders;
};

namespace {

std::optional<folder_change::kind> change_of(DWORD action) {
  using kind = folder_change::kind;
  switch (action) {
    case FILE_ACTION_ADDED: return kind::created;
    case FILE_ACTION_MODIFIED: return kind::written;
    case FILE_ACTION_RENAMED_NEW_NAME: return kind::arrived;
    case FILE_ACTION_REMOVED:
    case FILE_ACTION_RENAMED_OLD_NAME: return kind::removed;
    default: return std::nullopt;
  }
}

// The records one read gave, as changes; none at all means the buffer ran
// over and changes were dropped.
void take_records(const folder_watch::state::one& watched, DWORD bytes, std::vector<folder_change>& changes) {
  if (bytes == 0) {
    changes.push_back({folder_change::kind::lost, watched.folder, {}});
    return;
  }
  const auto* base = reinterpret_cast<const unsigned char*>(watched.buffer.data());
  for (DWORD at = 0; at + sizeof(FILE_NOTIFY_INFORMATION) <= bytes;) {
    FILE_NOTIFY_INFORMATION record{};
    std::memcpy(&record, base + at, sizeof record);
    const std::size_t name_bytes = record.FileNameLength;
    if (at + offsetof(FILE_NOTIFY_INFORMATION, FileName) + name_bytes > bytes) break;
    std::wstring name(name_bytes / sizeof(wchar_t), L'\0');
    std::memcpy(name.data(), base + at + offsetof(FILE_NOTIFY_INFORMATION, FileName), name.size() * sizeof(wchar_t));
    if (const auto what = change_of(record.Action)) changes.push_back({*what, watched.folder, host::narrow(name)});
    if (record.NextEntryOffset == 0) break;
    at += record.NextEntryOffset;
  }
}

}  // namespace

std::unique_ptr<folder_watch> folder_watch::start(const std::vector<std::string>& folders, std::string& why) {
  auto watch = std::make_unique<state>();
  for (const std::string& folder : folders) {
    auto watched = std::make_unique<state::one>();
    watched->folder = folder;
    watched->handle = CreateFileW(host::wide_path(folder).c_str(), FILE_LIST_DIRECTORY,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    watched->event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (watched->handle == INVALID_HANDLE_VALUE || watched->event == nullptr || !watched->read()) {
      why = folder + ": it cannot be watched (error " + std::to_string(GetLastError()) + ")";
      return nullptr;
    }
    watch->folders.push_back(std::move(watched));
  }
  return std::make_unique<folder_watch>(std::move(watch));
}

bool folder_watch::reports_closes() {
  return false;
}

// A writer that shares no write access keeps others from opening the file
// denying writers: the open fails with a sharing violation.
bool folder_watch::open_for_writing(const std::string& path) {
  const HANDLE file = CreateFileW(host::wide_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(file);
  return false;
}

folder_watch::folder_watch(std::unique_ptr<state> held) : state_(std::move(held)) {}

folder_watch::~folder_watch() = default;

bool folder_watch::wait(int timeout_ms, std::vector<folder_change>& changes) {
  std::vector<HANDLE> events;
  for (const auto& watched : state_->folders) events.push_back(watched->event);
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return false;
  // In slices, so that Ctrl-C (a flag, see catch_interrupts) ends the wait.
  constexpr int slice_ms = 200;
  for (int waited = 0;;) {
    const int step = timeout_ms <= 0 ? 0 : std::min(slice_ms, timeout_ms - waited);
    const DWORD woke =
        WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, static_cast<DWORD>(step));
    if (woke != WAIT_TIMEOUT) break;
    waited += step;
    if (waited >= timeout_ms || host::interrupt_requested()) break;
  }
  for (const auto& watched : state_->folders) {
    DWORD bytes = 0;
    if (WaitForSingleObject(watched->event, 0) != WAIT_OBJECT_0) continue;
    if (GetOverlappedResult(watched->handle, &watched->overlapped, &bytes, FALSE) == 0) {
      changes.push_back({folder_change::kind::folder_gone, watched->folder, {}});
      continue;
    }
    take_records(*watched, bytes, changes);
    if (!watched->read()) changes.push_back({folder_change::kind::folder_gone, watched->folder, {}});
  }
  // A folder removed while watched need not end the read: it is looked for.
  for (const auto& watched : state_->folders) {
    const DWORD attributes = GetFileAttributesW(host::wide_path(watched->folder).c_str());
    if (watched->gone || (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0))
      continue;
    watched->gone = true;
    changes.push_back({folder_change::kind::folder_gone, watched->folder, {}});
  }
  return true;
}

}  // namespace krondell

namespace krondell {

void* load_shared_library(const std::string& file_name, std::string& error) {
  // The program's folder and System32, never the current folder.
  HMODULE library = LoadLibraryExW(host::wide(file_name).c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (library == nullptr) error = file_name + ": cannot be loaded (error " + std::to_string(GetLastError()) + ")";
  return reinterpret_cast<void*>(library);
}

library_function shared_library_function(void* library, const char* name) {
  if (library == nullptr) return nullptr;
  const FARPROC address = GetProcAddress(static_cast<HMODULE>(library), name);
  return reinterpret_cast<library_function>(address);
}

}  // namespace krondell

// Windows only: GetShortPathNameW, which the program itself never calls
// (it shows its own aliases and takes the host's short names as input).
#include "support/short_name.h"

#include <windows.h>

#include <string_view>

namespace krondell::test {
namespace {

// The first call has no buffer and only returns how many UTF-16 units are needed; the second fills
// the string. The size is passed, so no terminator is counted, and empty input gives an empty
// string.
std::wstring wide(std::string_view text) {
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

std::string narrow(std::wstring_view text) {
  const int length =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(length > 0 ? length : 0), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length, nullptr, nullptr);
  return result;
}

}  // namespace

std::string host_short_name(const std::string& path) {
  const std::wstring long_path = wide(path);
  std::wstring buffer(32768, L'\0');
  const DWORD length = GetShortPathNameW(long_path.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
  // Zero means the call failed, and a value not below the buffer size is the size it would have
  // needed. On success the length leaves out the terminator, so resize cuts the buffer to the
  // path.
  if (length == 0 || length >= buffer.size()) return {};
  buffer.resize(length);
  const std::size_t last = buffer.find_last_of(L"\\/");
  const std::string name = narrow(last == std::wstring::npos ? buffer : buffer.substr(last + 1));
  const std::size_t own = path.find_last_of("\\/");
  // A last component equal to the caller's own is no separate alias, so README.TXT coming back as
  // README.TXT gives an empty string.
  return name == (own == std::string::npos ? path : path.substr(own + 1)) ? std::string() : name;
}

}  // namespace krondell::test

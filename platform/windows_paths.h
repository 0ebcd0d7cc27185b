// How Windows spells a path for its wide calls, as pure functions over
// text: host_win32.cpp uses them, and the tests run them on every host.
//
// A path handed to CreateFileW as "C:\UP\TWIN.ZIP." is first rewritten by
// Win32: its trailing dots and spaces go, so it opens "C:\UP\TWIN.ZIP", a
// file the listing named apart. The verbatim form "\\?\C:\UP\TWIN.ZIP."
// is taken as written, but then nothing else is rewritten either: '/',
// "." and ".." are names there. So the path is made absolute and
// normalized here first, by the same rules Win32 applies, and only the
// trailing dots and spaces are kept.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace krondell {

/// The current folder of a drive ('A' to 'Z'), as "D:\x"; empty when it
/// has none.
using drive_folder_reader = std::function<std::string(char drive)>;

/// The absolute form of a Windows path: a drive path ("C:\x") or a share
/// ("\\server\share\x"), '/' read as '\', repeated separators and "." gone,
/// ".." taking off the component before it (never the root), every other
/// character of every name kept as written. A relative path is taken
/// against `current` (an absolute folder), "\x" against the root of
/// `current`'s drive, "D:x" against `drive_folder('D')`. A path already
/// verbatim ("\\?\...") or naming a device namespace ("\\.\...") comes
/// back as it is. Empty when it cannot be made absolute.
std::string windows_absolute_path(std::string_view path, std::string_view current,
                                  const drive_folder_reader& drive_folder);

/// The verbatim form of an absolute path that windows_absolute_path gave:
/// "\\?\C:\x", "\\?\UNC\server\share\x"; one already verbatim, or in the
/// device namespace, as it is.
std::string windows_verbatim_path(std::string_view absolute);

}  // namespace krondell

// A shared library loaded while the program runs rather than by the loader
// at start: a program that needs a big library on one path only (SCAN.EXE's
// libclamav, not needed when a clamd scans) starts without it on the others.
// host_posix.cpp and host_win32.cpp implement it.
#pragma once

#include <string>

namespace krondell {

/// An untyped function of a loaded library; cast back to its own type.
using library_function = void (*)();

/// Loads a library by its file name (on POSIX its soname, as the loader
/// would look for it: never from the current folder) for the rest of the
/// process, and returns its handle; null, with `error` saying why, when it
/// cannot be loaded. Loading it again returns the same library.
void* load_shared_library(const std::string& file_name, std::string& error);

/// A function of a loaded library by name; null when it has none.
library_function shared_library_function(void* library, const char* name);

}  // namespace krondell

// Reading and writing host files in tests, outside the DOS personality.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krondell::test {

using bytes = std::vector<std::uint8_t>;

/// The whole file; empty when it cannot be read.
std::string read_host_file(const std::string& path);
/// The whole file as bytes; nothing when it cannot be opened.
std::optional<bytes> read_host_bytes(const std::string& path);
/// Writes (truncating) a file, making its folders; throws when it cannot.
void write_host_file(const std::string& path, std::string_view content);
/// Writes an executable shell script: "#!/bin/sh" and the body.
void write_script(const std::string& path, std::string_view body);

/// Whether anything (also a dangling link) is at the path.
bool host_exists(const std::string& path);
bool host_is_folder(const std::string& path);
void make_host_folders(const std::string& path);
/// The sorted names in a host folder.
std::vector<std::string> host_names(const std::string& folder);

}  // namespace krondell::test

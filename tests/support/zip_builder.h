// ZIP archives built in memory with libarchive, and where their records are,
// to damage or forge them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace krondell::test {

struct zip_member {
  std::string name;
  std::string content;
  bool encrypted = false;  // ZipCrypto with the archive's passphrase
  bool symlink = false;    // content is the link target
  bool deflate = true;     // else stored
};

/// A ZIP archive of members written by libarchive one by one (so each has
/// its own method and encryption), joined under one central directory.
std::string make_zip(const std::vector<zip_member>& members, const std::string& passphrase = "secret");

/// The same with every member encrypted under the passphrase.
std::string make_encrypted_zip(std::vector<zip_member> members, const std::string& passphrase);

/// Where a ZIP's records are (an archive without a comment).
struct zip_layout {
  std::size_t central_offset = 0;
  std::vector<std::size_t> central;  // each central header
  std::vector<std::size_t> local;    // each local header
};
zip_layout layout_of(const std::string& zip);

/// Claims another uncompressed size for entry index everywhere the archive
/// states it (central header, local header, data descriptor).
void forge_uncompressed_size(std::string& zip, std::size_t index, std::uint32_t size);

}  // namespace krondell::test

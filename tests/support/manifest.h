// The fixture manifests (MANIFEST.tsv, MANIFEST-formats.tsv): one member of
// an archive a line, tab-separated: archive, expectation, member, method
// number, method name, size, SHA-256 of the content. Lines starting with '#'
// are comments.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace krondell::test {

struct manifest_row {
  std::string archive;  // relative to the manifest's folder
  std::string expect;   // ok, fail or encrypted
  std::string member;
  std::string method;   // a number, or the format's own ("-lh7-")
  std::string method_name;
  std::uint64_t size = 0;
  std::string sha256;

  /// The method as a number (0 when it is not one).
  int method_number() const;
};

/// Every row, in file order; missing fields are empty. Nothing when the
/// file cannot be read.
std::vector<manifest_row> read_manifest(const std::filesystem::path& file);

/// The rows of the archives under `folder` ("arj/").
std::vector<manifest_row> rows_under(std::vector<manifest_row> rows, const std::string& folder);

/// The rows grouped by archive.
using manifest_by_archive = std::map<std::string, std::vector<manifest_row>>;
manifest_by_archive group_by_archive(const std::vector<manifest_row>& rows);

}  // namespace krondell::test

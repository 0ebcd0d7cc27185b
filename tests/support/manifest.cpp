#include "support/manifest.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace krondell::test {
namespace {

template <typename number>
number parsed(const std::string& text) {
  number value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

manifest_row row_of(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream split(line);
  for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
  fields.resize(7);
  return {fields[0], fields[1], fields[2], fields[3], fields[4], parsed<std::uint64_t>(fields[5]), fields[6]};
}

}  // namespace

int manifest_row::method_number() const { return parsed<int>(method); }

std::vector<manifest_row> read_manifest(const std::filesystem::path& file) {
  std::vector<manifest_row> rows;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    rows.push_back(row_of(line));
  }
  return rows;
}

std::vector<manifest_row> rows_under(std::vector<manifest_row> rows, const std::string& folder) {
  std::erase_if(rows, [&folder](const manifest_row& row) { return row.archive.rfind(folder, 0) != 0; });
  return rows;
}

manifest_by_archive group_by_archive(const std::vector<manifest_row>& rows) {
  manifest_by_archive archives;
  for (const manifest_row& row : rows) archives[row.archive].push_back(row);
  return archives;
}

}  // namespace krondell::test

// DOS path parsing and the DOS names of a folder's host files.
//
// The whole input is parsed as a path; split at newlines it is also the
// host names of one folder, and each name doubles as a search pattern.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dos_names.h"
#include "dos_paths.h"
#include "fuzz_io.h"

namespace {

using krondell::fuzz::require;

constexpr std::size_t max_names = 256;

void check_path(std::string_view text) {
  const krondell::parsed_path path = krondell::parse_dos_path(text);
  require(path.drive == 0 || (path.drive >= 'A' && path.drive <= 'Z'));
  for (const std::string& part : path.components) {
    require(part.find_first_of("\\/") == std::string::npos);
  }
}

bool alias_char(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '~' ||
         ch == '.';
}

void check_name(std::string_view name) {
  if (const auto dos = krondell::as_83_name(name)) {
    require(dos->size() <= 12);
    const auto again = krondell::as_83_name(*dos);
    require(again && *again == *dos);
  }
  for (unsigned round = 1; round <= 2; ++round) {
    const std::string alias = krondell::alias_name(name, round);
    for (const char ch : alias) require(alias_char(ch));
    const auto valid = krondell::as_83_name(alias);
    require(valid && *valid == alias);
  }
}

void check_pattern(std::string_view pattern, const std::vector<std::string>& names) {
  krondell::name_key key;
  if (!krondell::key_of_pattern(pattern, key)) return;
  for (const char ch : key) require(ch != '*');
  // A pattern without wildcards matches the name it spells.
  if (!krondell::has_wildcards(pattern)) {
    if (const auto dos = krondell::as_83_name(pattern)) {
      require(krondell::key_matches(key, krondell::key_of_name(*dos)));
    }
  }
  for (const std::string& name : names) {
    if (!name.empty()) (void)krondell::key_matches(key, krondell::key_of_name(name));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_path(text);

  // A folder never holds one name twice.
  std::vector<std::string_view> host_names;
  std::set<std::string_view> seen;
  for (std::size_t start = 0; start <= size && host_names.size() < max_names;) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = size;
    if (seen.insert(text.substr(start, end - start)).second) host_names.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  for (const std::string_view name : host_names) {
    check_path(name);
    check_name(name);
  }

  const std::vector<std::string> names = krondell::assign_dos_names(host_names);
  require(names.size() == host_names.size());
  // Each host name's own valid DOS name, once: the checks below compare
  // every pair.
  std::vector<std::optional<std::string>> own(host_names.size());
  for (std::size_t i = 0; i < host_names.size(); ++i) own[i] = krondell::as_83_name(host_names[i]);
  std::set<std::string> used;
  std::set<std::string> wanted_twice;
  {
    std::set<std::string> wanted;
    for (const auto& dos : own) {
      if (dos && !wanted.insert(*dos).second) wanted_twice.insert(*dos);
    }
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    if (name.empty()) continue;
    // A name several files want goes to none of them; a file keeps its own
    // valid name unless another file wants it too.
    require(wanted_twice.count(name) == 0);
    for (std::size_t j = 0; j < host_names.size(); ++j) {
      if (j != i) require(!own[j] || *own[j] != name);
    }
    const auto valid = krondell::as_83_name(name);
    require(valid && *valid == name);
    require(used.insert(name).second);
    krondell::name_key all;
    require(krondell::key_of_pattern("*.*", all));
    require(krondell::key_matches(all, krondell::key_of_name(name)));
  }
  for (const std::string_view name : host_names) check_pattern(name, names);
  return 0;
}

/*
 * Gives the host files of a folder their DOS names and matches such names against search patterns.
 * A host name that is already valid 8.3 is used in upper case; other names, and those that clash,
 * get an alias made of a few of their own characters and a hash. Clashes show only across a whole
 * folder, so assign_dos_names works on all its names at once. For searching, name and pattern both
 * become 11-character keys that are compared position by position.
 */
#include "dos_names.h"

#include <unordered_map>
#include <unordered_set>

#include "fixed_string.h"
#include "digest.h"

namespace krondell {
namespace {

constexpr std::string_view dos_punctuation = "!#$%&'()-@^_`{}~";

// Characters an alias may take from the host name: nothing a command line
// or a shell could read as anything but part of a name.
bool is_alias_char(unsigned char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

std::string alias_chars(std::string_view text, std::size_t limit) {
  std::string out;
  for (const char ch : text) {
    if (out.size() == limit) break;
    if (is_alias_char(static_cast<unsigned char>(ch))) out.push_back(dos_upper(ch));
  }
  return out;
}

constexpr std::string_view base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The round goes in front of the name as four bytes, high byte first, so each round hashes
// different input. The digest is read from its first byte, five bits to a character: six
// characters take 30 bits, so four digest bytes are enough.
std::string hash_chars(std::string_view host_name, unsigned round, std::size_t count) {
  std::string input;
  input.reserve(host_name.size() + 4);
  for (int shift = 24; shift >= 0; shift -= 8) input.push_back(static_cast<char>((round >> shift) & 0xFFu));
  input.append(host_name);
  const auto digest = sha256(input);
  std::string out;
  std::uint32_t bits = 0;
  int bit_count = 0;
  std::size_t byte = 0;
  while (out.size() < count && byte < digest.size()) {
    bits = (bits << 8) | digest[byte++];
    bit_count += 8;
    while (bit_count >= 5 && out.size() < count) {
      bit_count -= 5;
      out.push_back(base32[(bits >> bit_count) & 0x1Fu]);
    }
  }
  return out;
}

}  // namespace

bool is_dos_name_char(unsigned char ch) {
  if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9')) return true;
  return ch != '\0' && dos_punctuation.find(static_cast<char>(ch)) != std::string_view::npos;
}

std::optional<std::string> as_83_name(std::string_view host_name) {
  if (!is_83_name(host_name)) return std::nullopt;
  std::string out(host_name);
  for (char& ch : out) ch = dos_upper(ch);
  return out;
}

bool is_83_name(std::string_view host_name) {
  const std::size_t dot = host_name.find('.');
  const std::size_t name_length = dot == std::string_view::npos ? host_name.size() : dot;
  if (name_length == 0 || name_length > 8) return false;
  if (dot != std::string_view::npos) {
    const std::size_t ext_length = host_name.size() - dot - 1;
    if (ext_length == 0 || ext_length > 3) return false;
  }
  for (std::size_t i = 0; i < host_name.size(); ++i) {
    // Only the first dot is skipped. A second one, as in "A.B.C", fails the character test because
    // '.' is not in dos_punctuation.
    if (i == dot) continue;
    if (!is_dos_name_char(static_cast<unsigned char>(host_name[i]))) return false;
  }
  return true;
}

// The name as DOS and Windows read it: dots and spaces at its end are
// dropped, so "GAME.ZIP." and "GAME.ZIP .." still end in ".ZIP".
std::string_view without_trailing_dots(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return name;
}

bool has_host_short_name_form(std::string_view name) {
  if (!is_83_name(name)) return false;
  const std::string_view base = name.substr(0, name.find('.'));
  const std::size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0) return false;
  const std::size_t tail = base.size() - tilde - 1;
  return tail >= 1 && tail <= 4;
}

std::string alias_name(std::string_view host_name, unsigned round) {
  const std::string_view name = without_trailing_dots(host_name);
  const std::size_t last_dot = name.rfind('.');
  const std::string_view stem = last_dot == std::string_view::npos ? name : name.substr(0, last_dot);
  const std::string_view ext = last_dot == std::string_view::npos ? std::string_view() : name.substr(last_dot + 1);
  std::string out = alias_chars(stem, 2);
  // A stem with no usable character, such as the empty one of ".profile", gets '_', so the '~' is
  // never first.
  if (out.empty()) out.assign(1, '_');
  out.push_back('~');
  // The hash covers host_name with its trailing dots, so "GAME.ZIP." and "GAME.ZIP" are hashed
  // differently although stem and extension agree. "My Long File.html" gives "MY~", then 8 - 3 = 5
  // hash characters, then ".HTM".
  out += hash_chars(host_name, round, 8 - out.size());
  const std::string extension = alias_chars(ext, 3);
  if (!extension.empty()) out += "." + extension;
  return out;
}

// Round 0 stands for the host name's own 8.3 form, later rounds for aliases. Each pass counts who
// wants which name, burns those wanted more than once and moves their takers on by a round, until
// a pass moves nobody. "game.zip" and "GAME.ZIP" both want GAME.ZIP, so both go to their round 1
// alias.
std::vector<std::string> assign_dos_names(const std::vector<std::string_view>& host_names) {
  constexpr unsigned max_round = 64;
  const std::size_t count = host_names.size();
  std::vector<std::string> wanted(count);
  std::vector<unsigned> round(count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    if (auto name = as_83_name(host_names[i])) {
      wanted[i] = std::move(*name);
    } else {
      round[i] = 1;
      wanted[i] = alias_name(host_names[i], 1);
    }
  }
  // Names are only added, so one burned in an early pass also turns away an entry that reaches it
  // later on its own.
  std::unordered_set<std::string> burned;
  std::unordered_map<std::string, unsigned> demand;
  for (bool changed = true; changed;) {
    changed = false;
    demand.clear();
    for (std::size_t i = 0; i < count; ++i)
      if (!wanted[i].empty()) ++demand[wanted[i]];
    for (auto& [name, wanted_by] : demand)
      if (wanted_by > 1) burned.insert(name);
    for (std::size_t i = 0; i < count; ++i) {
      if (wanted[i].empty() || burned.count(wanted[i]) == 0) continue;
      changed = true;
      ++round[i];
      // Identical host names clash in each round, as an alias depends on name and round alone. At
      // round 65 they get the empty text and drop out of the counting, which also makes the loop
      // end.
      wanted[i] = round[i] > max_round ? std::string() : alias_name(host_names[i], round[i]);
    }
  }
  return wanted;
}

name_key key_of_name(std::string_view dos_name) {
  name_key key;
  key.fill(' ');
  const std::size_t dot = dos_name.find('.');
  const std::string_view name = dos_name.substr(0, dot);
  for (std::size_t i = 0; i < name.size() && i < 8; ++i) key[i] = dos_upper(name[i]);
  if (dot != std::string_view::npos) {
    const std::string_view ext = dos_name.substr(dot + 1);
    for (std::size_t i = 0; i < ext.size() && i < 3; ++i) key[8 + i] = dos_upper(ext[i]);
  }
  return key;
}

// A '*' ends its field, so "A*B" gives the same key as "A*". Without a dot the extension stays
// spaces: "*" matches only names that have no extension, while "*.*" matches them all.
bool key_of_pattern(std::string_view pattern, name_key& key) {
  key.fill(' ');
  const std::size_t dot = pattern.find('.');
  const std::string_view fields[2] = {pattern.substr(0, dot),
                                      dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1)};
  const std::size_t widths[2] = {8, 3};
  std::size_t start = 0;
  for (int field = 0; field < 2; ++field) {
    std::size_t pos = 0;
    for (const char ch : fields[field]) {
      if (pos == widths[field]) break;
      if (ch == '*') {
        for (; pos < widths[field]; ++pos) key[start + pos] = '?';
        break;
      }
      if (ch != '?' && !is_dos_name_char(static_cast<unsigned char>(ch))) return false;
      key[start + pos++] = dos_upper(ch);
    }
    start += widths[field];
  }
  return true;
}

// A '?' also matches padding, so "GA?.ZIP" finds GA.ZIP. Only the name is folded to upper case
// here; the pattern has to be folded already, as key_of_pattern does.
bool key_matches(const name_key& pattern, const name_key& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != dos_upper(name[i])) return false;
  return true;
}

bool has_wildcards(std::string_view text) { return text.find_first_of("*?") != std::string_view::npos; }

}  // namespace krondell

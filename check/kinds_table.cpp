#include "kinds_table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "archive_kind.h"
#include "arj_reader.h"
#include "dos_probes.h"

namespace krondell {
namespace {

constexpr std::size_t longest_signature = 32;
constexpr std::size_t farthest_offset = 65536;
static_assert(self_extractor_reach >= arj_main_header_reach, "a program's head holds every ARJ main header");

struct default_kind {
  const char* extensions;
  const char* signatures;
  const char* command;
};

// Weak signatures (two bytes that begin ordinary text) are left out: those
// kinds go by extension.
constexpr default_kind defaults[] = {
    {"ZIP", "0:504B0304,0:504B0506", "PKUNZIP %1 %2"},
    {"ARC,PAK", "0:1A01,0:1A02,0:1A03,0:1A04,0:1A05,0:1A06,0:1A07,0:1A08,0:1A09,0:1A0A,0:1A0B", "PKXARC %1 %2"},
    {"LZH,LHA", "2:2D6C68,2:2D6C7A,2:2D706D", "UNPACK %1 %2"},
    {"ARJ", "0:60EA", "UNPACK %1 %2"},
    {"ZOO", "20:DCA7C4FD", "UNPACK %1 %2"},
    {"RAR", "0:526172211A07", "UNPACK %1 %2"},
    {"7Z", "0:377ABCAF271C", "UNPACK %1 %2"},
    {"CAB", "0:4D53434600000000", "UNPACK %1 %2"},
    {"TAR", "257:7573746172", "UNPACK %1 %2"},
    {"GZ,TGZ", "0:1F8B08", "UNPACK %1 %2"},
    {"BZ2,TBZ", "0:425A6839,0:425A6831,0:425A6832,0:425A6833,0:425A6834,0:425A6835,0:425A6836,0:425A6837,0:425A6838",
     "UNPACK %1 %2"},
    {"XZ,TXZ", "0:FD377A585A00", "UNPACK %1 %2"},
    {"ZST", "0:28B52FFD", "UNPACK %1 %2"},
    {"LZ", "0:4C5A4950", "UNPACK %1 %2"},
    {"LZO", "0:894C5A4F", "UNPACK %1 %2"},
    {"Z", "0:1F9D", "UNPACK %1 %2"},
    {"LZM", "-", "UNPACK %1 %2"},
    {"CPI", "0:303730373031,0:303730373032,0:303730373037", "UNPACK %1 %2"},
    {"ISO", "32769:4344303031", "UNPACK %1 %2"},
    {"UUE,UU", "0:626567696E20", "UNPACK %1 %2"},
    // CP/M's Squeezed files: README.DQC, GAME.CQM. Their magic is two
    // bytes, so only a name or a header that checks makes one.
    {"?Q?", "-", "UNPACK %1 %2"},
    // Archivers no library or tool here reads.
    {"HA", "-", ""},
    {"SQZ", "0:484C535158", ""},
    {"HYP", "-", ""},
    {"UC2", "0:5543321A", ""},
    {"SIT", "0:5349542100,0:5374756666497420", ""},
    {"DMS", "0:444D5321", ""},
    {"ACE", "7:2A2A4143452A2A", ""},
    {"LZX", "0:4C5A5800", ""},
};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find(separator, start), text.size());
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

int hex_digit(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

bool parse_signature(std::string_view text, kind_signature& signature) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string_view offset = text.substr(0, colon);
  const std::string_view hex = text.substr(colon + 1);
  std::size_t value = 0;
  const auto parsed = std::from_chars(offset.data(), offset.data() + offset.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != offset.data() + offset.size() || value > farthest_offset) return false;
  if (hex.empty() || hex.size() % 2 != 0 || hex.size() / 2 > longest_signature) return false;
  signature.offset = value;
  signature.bytes.clear();
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_digit(hex[i]);
    const int low = hex_digit(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    signature.bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

// An extension, or a pattern of one where '?' stands for any character.
bool valid_extension(std::string_view extension) {
  if (extension.empty() || extension.size() > 3) return false;
  return std::all_of(extension.begin(), extension.end(), [](char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-' || ch == '?';
  });
}

bool matches_pattern(std::string_view extension, std::string_view pattern) {
  if (extension.size() != pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i)
    if (pattern[i] != '?' && pattern[i] != extension[i]) return false;
  return true;
}

// One kind from its three fields; an empty text when it is good, else why not.
std::string parse_rule(std::string_view extensions, std::string_view signatures, std::string_view command,
                       kind_rule& rule) {
  rule = kind_rule{};
  if (extensions != "-") {
    for (const std::string_view extension : split(extensions, ',')) {
      const std::string upper = dos_upper_text(extension);
      if (!valid_extension(upper)) return "an extension is 1 to 3 letters or digits: '" + std::string(extension) + "'";
      rule.extensions.push_back(upper);
    }
  }
  if (signatures != "-") {
    for (const std::string_view text : split(signatures, ',')) {
      kind_signature signature;
      if (!parse_signature(text, signature)) return "a signature is OFFSET:HEX: '" + std::string(text) + "'";
      rule.signatures.push_back(signature);
    }
  }
  if (rule.extensions.empty() && rule.signatures.empty()) return "a kind needs an extension or a signature";
  const std::string upper_command = dos_upper_text(command);
  if (!command.empty() && upper_command != "NONE") {
    if (command.find("%1") == std::string_view::npos) return "the command names no archive (%1)";
    rule.command = std::string(command);
    rule.kind = kind_of_command(command);
  }
  rule.name = rule.extensions.empty() ? std::string(signatures) : rule.extensions.front();
  return {};
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// The first word of a text and what follows it.
std::pair<std::string_view, std::string_view> first_word(std::string_view text) {
  text = trimmed(text);
  const std::size_t end = text.find_first_of(" \t");
  if (end == std::string_view::npos) return {text, {}};
  return {text.substr(0, end), trimmed(text.substr(end))};
}

bool shares_extension(const kind_rule& a, const kind_rule& b) {
  for (const std::string& extension : a.extensions)
    if (std::find(b.extensions.begin(), b.extensions.end(), extension) != b.extensions.end()) return true;
  return false;
}

void apply_line(kinds_table& table, std::string_view line, int number) {
  const auto [first, rest] = first_word(line);
  if (first.empty() || first.front() == ';' || first.front() == '#') return;
  const auto error = [&table, number](const std::string& what) {
    table.errors.push_back("KINDS.TXT line " + std::to_string(number) + ": " + what);
  };
  if (first == "*") {
    const std::string action = dos_upper_text(rest);
    if (action == "SCAN" || action == "SKIP") {
      table.scan_others = action == "SCAN";
    } else {
      error("'*' is followed by SCAN or SKIP");
    }
    return;
  }
  const auto [signatures, command] = first_word(rest);
  kind_rule rule;
  if (signatures.empty()) return error("a kind is EXTENSIONS SIGNATURES COMMAND");
  if (const std::string why = parse_rule(first, signatures, command, rule); !why.empty()) return error(why);
  const auto replaced = std::find_if(table.rules.begin(), table.rules.end(),
                                     [&rule](const kind_rule& known) { return shares_extension(rule, known); });
  if (replaced != table.rules.end()) {
    *replaced = std::move(rule);
  } else {
    table.rules.push_back(std::move(rule));
  }
}

bool holds_signature(const kind_rule& rule, std::string_view head) {
  return std::any_of(rule.signatures.begin(), rule.signatures.end(), [head](const kind_signature& signature) {
    return signature.offset <= head.size() && head.size() - signature.offset >= signature.bytes.size() &&
           head.compare(signature.offset, signature.bytes.size(), signature.bytes) == 0;
  });
}

// A rule's kind once its tool is known to be there or not.
FileKind usable_kind(const kind_rule& rule, tool_set tools) {
  if (rule.command.empty() || !rule.tool_found) return FileKind::unpackable;
  if (rule.kind == FileKind::zip) return tools.unzip ? FileKind::zip : FileKind::unpackable;
  if (rule.kind == FileKind::arc) return tools.unarc ? FileKind::arc : FileKind::unpackable;
  return FileKind::archive;
}

// Whether an ARJ archive's main header stands in a program, found as the
// ARJ reader finds it: the two id bytes alone are in one program of a few
// hundred. A search that gives up on a stub packed with near misses counts
// as one, so the reader's refusal is what the check reports.
bool holds_arj_main_header(std::string_view head) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  std::uint64_t offset = 0;
  const arj_header_status found = find_arj_main_header(bytes, offset);
  return found == arj_header_status::entry || found == arj_header_status::corrupt;
}

}  // namespace

kinds_table default_kinds() {
  kinds_table table;
  for (const default_kind& kind : defaults) {
    kind_rule rule;
    parse_rule(kind.extensions, kind.signatures, kind.command, rule);
    table.rules.push_back(std::move(rule));
  }
  return table;
}

kinds_table parse_kinds_text(std::string_view text, kinds_table table) {
  int number = 0;
  for (const std::string_view line : split(text, '\n')) apply_line(table, line, ++number);
  return table;
}

std::size_t signature_reach(const kinds_table& table) {
  std::size_t reach = 0;
  for (const kind_rule& rule : table.rules)
    for (const kind_signature& signature : rule.signatures)
      reach = std::max(reach, signature.offset + signature.bytes.size());
  return reach;
}

const kind_rule* kind_by_content(const kinds_table& table, std::string_view head) {
  for (const kind_rule& rule : table.rules)
    if (holds_signature(rule, head)) return &rule;
  return nullptr;
}

const kind_rule* kind_by_extension(const kinds_table& table, std::string_view extension) {
  if (extension.empty()) return nullptr;
  const std::string upper = dos_upper_text(extension);
  for (const kind_rule& rule : table.rules)
    if (std::find(rule.extensions.begin(), rule.extensions.end(), upper) != rule.extensions.end()) return &rule;
  // A pattern only where no kind names the extension itself.
  for (const kind_rule& rule : table.rules)
    for (const std::string& pattern : rule.extensions)
      if (pattern.find('?') != std::string::npos && matches_pattern(upper, pattern)) return &rule;
  return nullptr;
}

const kind_rule* kind_behind_stub(const kinds_table& table, std::string_view head) {
  if (head.substr(0, 2) != "MZ") return nullptr;
  const std::string_view window = head.substr(0, self_extractor_window);
  // The kinds UNPACK finds behind a stub by a header that checks are
  // taken where it finds one, never by their marks alone.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  const found_archive checked = find_self_extractor_archive(bytes);
  const kind_rule* checked_rule = checked.kind == archive_kind::arj ? nullptr : rule_of_kind(table, checked.kind);
  for (const kind_rule& rule : table.rules) {
    if (rule.kind != FileKind::archive) continue;
    if (&rule == checked_rule) return &rule;
    const bool told_by_header =
        &rule == rule_of_kind(table, archive_kind::rar4) || &rule == rule_of_kind(table, archive_kind::seven_zip) ||
        &rule == rule_of_kind(table, archive_kind::cab) || &rule == rule_of_kind(table, archive_kind::lzh);
    if (told_by_header) continue;
    for (const kind_signature& signature : rule.signatures) {
      if (rule.name == "ARJ" && signature.bytes == "\x60\xea") {
        if (holds_arj_main_header(head)) return &rule;
        continue;
      }
      if (signature.offset > 20 || signature.bytes.size() < 3) continue;
      if (window.find(signature.bytes, signature.offset + 1) != std::string_view::npos) return &rule;
    }
  }
  return nullptr;
}

std::string_view extension_of(std::string_view path) {
  const std::size_t separator = path.find_last_of("\\/:");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

classified_file classify_file(const kinds_table& table, std::string_view path, std::string_view head, tool_set tools) {
  if (const kind_rule* rule = kind_by_content(table, head)) return {usable_kind(*rule, tools), rule};
  const FileKind by_name = file_kind(path, tools);
  if (by_name != FileKind::none) return {by_name, kind_by_extension(table, extension_of(path))};
  if (const kind_rule* rule = kind_by_extension(table, extension_of(path))) return {usable_kind(*rule, tools), rule};
  return {table.scan_others ? FileKind::plain : FileKind::none, nullptr};
}

std::string unpack_command(const kind_rule& rule, std::string_view archive, std::string_view destination) {
  std::string line;
  for (std::size_t at = 0; at < rule.command.size(); ++at) {
    if (rule.command[at] == '%' && at + 1 < rule.command.size() &&
        (rule.command[at + 1] == '1' || rule.command[at + 1] == '2')) {
      line += rule.command[at + 1] == '1' ? archive : destination;
      ++at;
    } else {
      line += rule.command[at];
    }
  }
  return line;
}

std::string_view command_program(std::string_view command) { return first_word(command).first; }

std::string missing_unpacker(const kind_rule& rule, tool_set tools) {
  if (rule.kind == FileKind::zip) return tools.unzip ? std::string() : "PKUNZIP.EXE";
  if (rule.kind == FileKind::arc) return tools.unarc ? std::string() : "PKXARC.EXE";
  if (rule.command.empty() || rule.tool_found) return {};
  std::string program = dos_upper_text(command_program(rule.command));
  if (extension_of(program).empty()) program += ".EXE";
  return program;
}

bool is_own_unpacker(std::string_view command) {
  const std::string program = dos_upper_text(command_program(command));
  return kind_of_command(command) != FileKind::archive || program == "UNPACK" || program == "UNPACK.EXE";
}

FileKind kind_of_command(std::string_view command) {
  const std::string program = dos_upper_text(command_program(command));
  if (program == "PKUNZIP" || program == "PKUNZIP.EXE") return FileKind::zip;
  if (program == "PKXARC" || program == "PKXARC.EXE") return FileKind::arc;
  return FileKind::archive;
}

const kind_rule* rule_of_kind(const kinds_table& table, archive_kind kind) {
  switch (kind) {
    case archive_kind::uuencode: return kind_by_extension(table, "UUE");
    case archive_kind::rar4:
    case archive_kind::rar5: return kind_by_extension(table, "RAR");
    case archive_kind::seven_zip: return kind_by_extension(table, "7Z");
    case archive_kind::cab: return kind_by_extension(table, "CAB");
    case archive_kind::lzh: return kind_by_extension(table, "LZH");
    case archive_kind::arj: return kind_by_extension(table, "ARJ");
    case archive_kind::zip: return kind_by_extension(table, "ZIP");
    case archive_kind::squeezed: return kind_by_extension(table, "?Q?");
    default: return nullptr;
  }
}


}  // namespace krondell

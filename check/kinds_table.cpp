#include "kinds_table.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <span>

#include "archive_kind.h"
#include "dos_probes.h"

namespace krondell {
namespace {

constexpr std::size_t longest_signature = 32;
constexpr std::size_t farthest_offset = 65536;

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

// 0x1A and one of ARC's methods (1 to 11, PAK's 10 and 11 included).
bool is_arc_mark(std::string_view bytes) {
  return bytes.size() == 2 && bytes[0] == '\x1a' && bytes[1] >= 1 && bytes[1] <= 11;
}

// An ARC entry's name after its mark: up to 12 characters a DOS name may
// hold, ended by a NUL within its 13 bytes. Random bytes after 0x1A and a
// method byte pass one time in several hundred.
bool arc_name_follows(std::string_view head, std::size_t mark_at) {
  constexpr std::size_t name_field = 13;
  const std::size_t start = mark_at + 2;
  if (start >= head.size()) return false;
  const std::string_view field = head.substr(start, name_field);
  const std::size_t end = field.find('\0');
  if (end == std::string_view::npos || end == 0) return false;
  return std::all_of(field.begin(), field.begin() + static_cast<std::ptrdiff_t>(end),
                     [](char ch) { return ch > ' ' && ch < '\x7f'; });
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
  signature.needs_header = weak_mark_kind(signature.offset, signature.bytes);
  signature.needs_arc_name = is_arc_mark(signature.bytes);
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

std::span<const std::uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

bool holds_signature(const kind_signature& signature, std::string_view head) {
  if (signature.offset > head.size() || head.size() - signature.offset < signature.bytes.size() ||
      head.compare(signature.offset, signature.bytes.size(), signature.bytes) != 0)
    return false;
  if (signature.needs_arc_name && !arc_name_follows(head, signature.offset)) return false;
  return signature.needs_header == archive_kind::unknown ||
         header_checks_at(signature.needs_header, as_bytes(head), signature.offset);
}

bool holds_signature(const kind_rule& rule, std::string_view head) {
  return std::any_of(rule.signatures.begin(), rule.signatures.end(),
                     [head](const kind_signature& signature) { return holds_signature(signature, head); });
}

// A rule's kind once its tool is known to be there or not.
FileKind usable_kind(const kind_rule& rule, tool_set tools) {
  if (rule.command.empty() || !rule.tool_found) return FileKind::unpackable;
  if (rule.kind == FileKind::zip) return tools.unzip ? FileKind::zip : FileKind::unpackable;
  if (rule.kind == FileKind::arc) return tools.unarc ? FileKind::arc : FileKind::unpackable;
  return FileKind::archive;
}

// A format of the shared table as a kind of this one.
kind_rule rule_of_format(const archive_format& format) {
  kind_rule rule;
  for (const std::string_view extension : split(format.extensions, ','))
    rule.extensions.emplace_back(extension);
  rule.name = rule.extensions.front();
  for (const archive_mark& mark : format.marks) {
    const archive_kind needs_header = mark.weak ? mark.kind : archive_kind::unknown;
    rule.signatures.push_back({mark.offset, std::string(mark.bytes), needs_header, is_arc_mark(mark.bytes)});
  }
  rule.command = std::string(unpacker_command(format.unpacker));
  if (!rule.command.empty()) rule.kind = kind_of_command(rule.command);
  return rule;
}

// Whether UNPACK's self-extractor search alone tells this rule's kind in a
// program: the kinds it finds there, and any kind UNPACK or the ZIP and ARC
// unpackers unpack.
bool told_by_unpack_search(const kinds_table& table, const kind_rule& rule) {
  if (is_own_unpacker(rule.command)) return true;
  constexpr archive_kind found_there[] = {archive_kind::lzh,       archive_kind::rar4, archive_kind::rar5,
                                          archive_kind::seven_zip, archive_kind::cab,  archive_kind::arj};
  return std::any_of(std::begin(found_there), std::end(found_there),
                     [&](archive_kind kind) { return rule_of_kind(table, kind) == &rule; });
}

// A kind the sysop unpacks with his own program, by a signature of three
// bytes or more near an archive's start anywhere in a program's window.
bool holds_signature_past_stub(const kind_rule& rule, std::string_view window) {
  return std::any_of(rule.signatures.begin(), rule.signatures.end(), [window](const kind_signature& signature) {
    return signature.offset <= 20 && signature.bytes.size() >= 3 &&
           window.find(signature.bytes, signature.offset + 1) != std::string_view::npos;
  });
}

}  // namespace

kinds_table default_kinds() {
  kinds_table table;
  for (const archive_format& format : archive_formats()) table.rules.push_back(rule_of_format(format));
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
  const found_archive found = find_self_extractor_archive(as_bytes(head));
  if (found.kind != archive_kind::unknown) {
    const kind_rule* rule = rule_of_kind(table, found.kind);
    return rule != nullptr && rule->kind == FileKind::archive ? rule : nullptr;
  }
  const std::string_view window = head.substr(0, self_extractor_window);
  for (const kind_rule& rule : table.rules) {
    if (rule.kind != FileKind::archive || rule.command.empty() || told_by_unpack_search(table, rule)) continue;
    if (holds_signature_past_stub(rule, window)) return &rule;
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
  const archive_format* format = format_of_kind(kind);
  if (format == nullptr) return nullptr;
  const std::string_view extensions = format->extensions;
  return kind_by_extension(table, extensions.substr(0, extensions.find(',')));
}

}  // namespace krondell

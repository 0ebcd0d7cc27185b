// The kinds of files a board receives, and how each is checked: a table of
// signatures (bytes at known offsets) and extensions, each kind with the
// command that unpacks it. Built-in defaults, from the formats' table UNPACK
// reads too (archive_signatures.h); KINDS.TXT beside DIRS.TXT overrides or
// adds kinds.
//
// KINDS.TXT, one kind a line ("; " starts a comment):
//   EXTENSIONS SIGNATURES COMMAND
//   LZH,LHA 2:2D6C68,2:2D6C7A UNPACK %1 %2
// EXTENSIONS and SIGNATURES are lists separated by ',' ("-" for none); an
// extension may hold '?' for any one character ("?Q?"), matched only when
// no kind names the extension itself; a signature is OFFSET:HEX. COMMAND is the rest of the line, with %1 the
// archive and %2 the folder to unpack into; "NONE" (or nothing) marks a
// kind no tool unpacks. "* SCAN" (the default) scans files of no archive
// kind as themselves; "* SKIP" passes them over. A signature the formats'
// table calls weak (ARJ's 0:60EA) counts only where a header that checks
// starts at it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "archive_signatures.h"
#include "file_kind.h"

namespace krondell {

struct kind_signature {
  std::size_t offset = 0;
  std::string bytes;
  /// For a mark the formats' table calls weak (ARJ's two id bytes), its
  /// kind: the signature counts only where a header of it that checks
  /// starts. Unknown for a signature whose bytes alone tell.
  archive_kind needs_header = archive_kind::unknown;
  /// ARC's mark (0x1A and a method byte, two bytes one file in a few
  /// thousand begins with): the signature counts only where an ARC entry's
  /// name follows, as ARC writes it.
  bool needs_arc_name = false;
};

struct kind_rule {
  std::string name;                     // the first extension, or the first word
  std::vector<std::string> extensions;  // upper case, without the dot
  std::vector<kind_signature> signatures;
  std::string command;  // "%1" the archive, "%2" the destination; empty: no tool
  FileKind kind = FileKind::archive;  // zip and arc keep their own unpackers
  bool tool_found = true;             // the command's program was found
};

struct kinds_table {
  std::vector<kind_rule> rules;
  bool scan_others = true;          // "* SCAN"; false for "* SKIP"
  std::vector<std::string> errors;  // lines that could not be read, by number
};

/// The built-in kinds: ZIP and ARC with PKUNZIP and PKXARC, the formats
/// UNPACK.EXE reads, and the ones nothing here unpacks.
kinds_table default_kinds();

/// The defaults with a KINDS.TXT text applied: a line whose extensions
/// meet a kind's replaces that kind, others add kinds.
kinds_table parse_kinds_text(std::string_view text, kinds_table table);

/// Bytes this far into a file cover every signature of the table.
std::size_t signature_reach(const kinds_table& table);

/// The rule whose signature the head of a file holds, or nullptr.
const kind_rule* kind_by_content(const kinds_table& table, std::string_view head);
/// The rule listing the extension, or nullptr.
const kind_rule* kind_by_extension(const kinds_table& table, std::string_view extension);

/// A file's kind and, for an archive kind, its rule.
struct classified_file {
  FileKind kind = FileKind::none;
  const kind_rule* rule = nullptr;
};

/// The kind of a file from its content first, then its extension: a rule
/// whose signature matches; else the extension's rule, ZIP and ARC only
/// when their unpacker was found, and .EXE and .COM as programs; else a
/// plain file (scanned) or none (skipped), as the table says.
classified_file classify_file(const kinds_table& table, std::string_view path, std::string_view head, tool_set tools);

/// How many first bytes of a program kind_behind_stub looks at: those
/// UNPACK's self-extractor search looks at.
constexpr std::size_t self_extractor_reach = self_extractor_head;

/// The rule of the archive kind behind a program's stub (a self-extractor:
/// the stub first, then the archive), or nullptr. For every kind UNPACK
/// finds there, UNPACK's own search (find_self_extractor_archive) decides,
/// so a program is one kind to both: a header that checks, never marks
/// alone. Only a kind the sysop unpacks with a program of his own is also
/// found by a signature of three bytes or more near an archive's start.
const kind_rule* kind_behind_stub(const kinds_table& table, std::string_view head);

/// The extension of a path's last name, after its last dot.
std::string_view extension_of(std::string_view path);

/// The command line for a rule: %1 and %2 filled in.
std::string unpack_command(const kind_rule& rule, std::string_view archive, std::string_view destination);

/// The kind of unpacker a command starts: zip for PKUNZIP, arc for PKXARC,
/// archive for any other program.
FileKind kind_of_command(std::string_view command);

/// The program that unpacks a rule's kind when it is missing here
/// (PKUNZIP.EXE, PKXARC.EXE, the command's program): empty when it is
/// there, or when no program unpacks the kind.
std::string missing_unpacker(const kind_rule& rule, tool_set tools);

/// Whether a command starts one of this system's own unpackers (PKUNZIP,
/// PKXARC, UNPACK), whose exit status 4 says the archive is sound and
/// holds no file; another program's 4 means what that program says.
bool is_own_unpacker(std::string_view command);

/// The program a command starts: its first word.
std::string_view command_program(std::string_view command);

/// The table's rule for a kind UNPACK tells by content (by the kind's
/// first extension in the built-in table), or nullptr.
const kind_rule* rule_of_kind(const kinds_table& table, archive_kind kind);

}  // namespace krondell

// Evidence left by the unpacking tools when part of an archive could not be
// unpacked (encrypted entry, unsupported method, damage, a limit).
//
// The unpackers write a small text file into the destination folder; SCAN.EXE
// finds it and reports it, so an upload that was only partly unpacked can
// never read as clean. The file is CRLF text:
//
//   KRONDELL-INCOMPLETE-UNPACK
//   archive: <path>
//   member: <name>
//   reason: <text>
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>

#include "new_file.h"

namespace krondell {

class dos_system;

/// The exact first line of every evidence file.
inline constexpr std::string_view incomplete_unpack_magic =
    "KRONDELL-INCOMPLETE-UNPACK\r\n";

/// The reason a reserved evidence file gives until its unpacker finishes.
inline constexpr std::string_view incomplete_unpack_unfinished = "the unpacker stopped before it finished";

/// Longest text kept for each field; longer texts are cut (the file stays small).
inline constexpr std::size_t incomplete_unpack_field_max = 512;

/// The three texts an evidence file carries.
struct incomplete_unpack_note {
  std::string archive;
  std::string member;
  std::string reason;
};

/// Creates the evidence file at host_file_path. The file must not exist yet:
/// it is opened exclusively, so an existing file or a symlink in its place
/// makes this fail rather than be overwritten or followed. Control bytes in
/// the texts (a hostile member name may hold CR or LF) become '?'.
/// Returns false when the file could not be created or fully written.
bool write_incomplete_unpack(const std::string& host_file_path,
                             std::string_view archive, std::string_view member,
                             std::string_view reason);

/// Creates an evidence file in host_folder under the first free name of
/// "_INCMPL.000" .. "_INCMPL.999" (DOS 8.3 names) and stores its full host
/// path in created_path. Returns false when none could be created.
bool write_incomplete_unpack_in_folder(const std::string& host_folder,
                                       std::string_view archive,
                                       std::string_view member,
                                       std::string_view reason,
                                       std::string& created_path);

/// True for a name of the form the evidence files take, "_INCMPL.*" (a
/// DOS name, either case).
bool is_incomplete_unpack_name(std::string_view dos_name);

/// An evidence file made before anything is unpacked, so that no member
/// and nothing else can take its name. It says from the start that the
/// unpacker did not finish, so a tool killed half way (a crash in a library
/// on a hostile archive, a kill) still leaves evidence; the fields written
/// at the end take the place of those (a reader keeps the last of each), or
/// the file is removed when nothing needed reporting.
class incomplete_unpack_file {
public:
  /// Creates, exclusively, the first of "_INCMPL.000" .. "_INCMPL.999" in
  /// host_folder that is not among taken (DOS names) and not on disk, with
  /// the evidence that `archive` was not unpacked to its end; nullptr when
  /// none can be created.
  static std::unique_ptr<incomplete_unpack_file> reserve(dos_system& dos, const std::string& host_folder,
                                                         const std::unordered_set<std::string>& taken,
                                                         std::string_view archive);
private:
  // Made only by its own factories: the key is theirs alone.
  struct key {
    explicit key() = default;
  };

public:
  incomplete_unpack_file(key, std::string name, std::unique_ptr<new_file> file);
  ~incomplete_unpack_file();
  incomplete_unpack_file(const incomplete_unpack_file&) = delete;
  incomplete_unpack_file& operator=(const incomplete_unpack_file&) = delete;

  /// The DOS name it took.
  const std::string& name() const { return name_; }
  /// Writes the evidence and closes it; false when it could not all be
  /// written (what was written stays).
  bool fill(std::string_view archive, std::string_view member, std::string_view reason);
  /// Removes it.
  void discard();

private:
  std::string name_;
  std::unique_ptr<new_file> file_;
};

/// The evidence file's text for the three fields (what the writers store).
std::string format_incomplete_unpack(std::string_view archive,
                                     std::string_view member,
                                     std::string_view reason);

/// True when text starts with the magic line; then fills note with the
/// fields found (a missing field is left empty).
bool parse_incomplete_unpack(std::string_view text, incomplete_unpack_note& note);

/// How many leading bytes of a file a reader needs to look at.
inline constexpr std::size_t incomplete_unpack_read_max =
    incomplete_unpack_magic.size() + 3 * (incomplete_unpack_field_max + 16);

}  // namespace krondell

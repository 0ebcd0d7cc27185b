// Where each file in a scratch folder came from: the origin record the
// unpackers keep beside the files they write, and SCAN.EXE reads to name a
// finding by its chain (GAME.ZIP > INNER.ARC > DEEP.COM).
//
// The record is _ORIGIN.TXT in the destination folder, a name no member
// takes. The first unpacker to write a line creates it (exclusively, never
// through a link); every later run appends to it (O_APPEND, never through a
// link), so it gathers the lines of all the nested passes. CRLF text:
//
//   KRONDELL-ORIGIN
//   F<TAB>name<TAB>archive<TAB>parent<TAB>member<TAB>method<TAB>size
//   E<TAB>name<TAB>archive<TAB>parent<TAB>member<TAB>reason
//   U<TAB>name<TAB>upload
//   W<TAB>name<TAB>where
//
// F: a file an unpacker wrote. E: an evidence file (_INCMPL.*) it wrote;
// an empty member means the archive as a whole. U: the run's own copy of
// the upload (_UPLnnn.*, _SFXnnn.EXE). `name` is the DOS name the file got
// in the folder; `archive` the archive as given on the unpacker's command
// line (for U, the upload's path); `parent` the DOS name of that archive in
// the same folder when it lies there (a nested archive), else empty; `size`
// decimal bytes. W follows the F or E line of a member whose archive is
// only part of the file named by `archive`: `where` says where it sat
// there ("RAR at byte 128000", "uuencoded at line 3"), a step of the
// chain between that file and the member. Every other field is escaped: '\' as "\\", and control
// bytes, DEL and bytes above 127 as "\xHH" (upper-case hex), so a field
// holds no TAB, CR or LF and the stored bytes come back with
// origin_unescape(). A field keeps at most origin_field_max stored bytes.
//
// One line is one write. When a name has several lines (an evidence name
// reserved by one run, released, and taken by the next) the last counts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace krondell {

class dos_system;

/// The record's DOS name in its folder.
inline constexpr std::string_view origin_record_name = "_ORIGIN.TXT";
/// The folder the second readers write in, inside the destination: removed
/// when they are done, and by the run when it empties the scratch folder
/// (a reader killed with its unpacker leaves it).
inline constexpr std::string_view reader_folder_name = "_READERS";
/// Its exact first line.
inline constexpr std::string_view origin_record_magic = "KRONDELL-ORIGIN\r\n";
/// Stored bytes kept of each field (a longer name is cut).
inline constexpr std::size_t origin_field_max = 1024;
/// What a reader takes of a record: its first bytes, its first lines, and
/// only lines no longer than this (the writers' lines always fit).
inline constexpr std::size_t origin_record_max_bytes = 8u << 20;
inline constexpr std::size_t origin_record_max_lines = 100000;
inline constexpr std::size_t origin_line_max = 16u << 10;

/// True for the record's name (a DOS name, either case).
bool is_origin_record_name(std::string_view dos_name);

/// A field as the record stores it (see above).
std::string origin_escape(std::string_view bytes);
/// The stored bytes of an escaped field; a malformed escape stays as it is.
std::string origin_unescape(std::string_view field);
/// Bytes shown safely in a report: control bytes, DEL and bytes above 127
/// as "\xHH", the rest (a '\' too) as they are.
std::string shown_safely(std::string_view bytes);

/// One line of the record, fields as stored (unescaped).
struct origin_line {
  char kind = 0;  // 'F', 'E' or 'U'
  std::string name;
  std::string archive;
  std::string parent;
  std::string member;
  std::string method;  // F
  std::uint64_t size = 0;  // F
  std::string reason;  // E
  std::string where;   // W
};

/// The lines, CRLF-terminated, for a file written, an evidence file
/// written, and the run's copy of the upload.
std::string origin_file_line(std::string_view name, std::string_view archive, std::string_view parent,
                             std::string_view member, std::string_view method, std::uint64_t size);
std::string origin_evidence_line(std::string_view name, std::string_view archive, std::string_view parent,
                                 std::string_view member, std::string_view reason);
std::string origin_copy_line(std::string_view name, std::string_view upload);
/// The line saying where the archive of the member just named sat in its file.
std::string origin_where_line(std::string_view name, std::string_view where);

/// Reads one line (without its CRLF); false when it is not one of the four.
bool parse_origin_line(std::string_view text, origin_line& line);

/// Appends lines to the record in a folder named by its host path.
class origin_record_writer {
public:
  origin_record_writer(dos_system& dos, std::string host_folder) : dos_(dos), host_folder_(std::move(host_folder)) {}
  ~origin_record_writer();
  origin_record_writer(const origin_record_writer&) = delete;
  origin_record_writer& operator=(const origin_record_writer&) = delete;

  /// Whether the record is in the folder already (an earlier pass made it).
  bool exists() const;
  /// Appends one line, creating the record first when it is not there;
  /// false when it could not be written whole.
  bool append(std::string_view line);

private:
  bool open();
  dos_system& dos_;
  std::string host_folder_;
  std::FILE* stream_ = nullptr;
};

/// Appends one line to the record of a scratch folder given as a DOS path
/// (for the run's own lines, such as origin_copy_line); false on failure.
bool append_origin_line(dos_system& dos, std::string_view dos_folder, std::string_view line);

/// What a record says, by DOS name (upper case), the last line of each
/// name counting.
class origin_index {
public:
  /// Takes a record's text: nothing unless it starts with the magic line;
  /// at most origin_record_max_bytes of it and origin_record_max_lines
  /// lines, a longer line or a cut last line left out.
  void read(std::string_view text);
  /// Reads the record in a folder (host path), bounded as above; false when
  /// there is none to read.
  bool read_folder(const std::string& host_folder);

  const origin_line* find(std::string_view dos_name) const;
  /// The chain naming a file, shown safely: the last part of the outermost
  /// archive's path, then each member as stored (after where its archive
  /// sat in its file, when a W line says), joined by " > ". Empty
  /// when the file has no line.
  std::string chain(std::string_view dos_name) const;
  std::size_t size() const { return lines_.size(); }

private:
  std::unordered_map<std::string, origin_line> lines_;
  std::unordered_map<std::string, std::string> wheres_;  // by the member's name, from W lines
};

}  // namespace krondell

// The readers UNPACK.EXE starts as programs where libarchive stops: 7-Zip
// for 7Z filters and codecs, unar for RAR 1.5 to 4 (solid archives, RAR 2
// comments), cabextract (then 7-Zip) for cabinets; and unar where liblhasa
// stops on an LZH (-lh2-, MacLHA's MacBinary members). Each is found on PATH
// and started with its arguments as a list, into a folder of its own in
// the destination; its output is taken only when it unpacked every member
// the archive's directory lists, and its files are then written under
// fresh DOS names with their origin lines, as libarchive's are. A reader
// that runs past its time limit is ended, with whatever it started, and
// the archive is not read; none has a terminal to ask anything on. Links in
// its output are kept as their target's text, never followed; devices are
// not taken.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_kind.h"
#include "libarchive_unpack.h"
#include "unpack_dest.h"

namespace krondell {

enum class reader_program { seven_zip, unar, cabextract };

/// The programs tried, in order, for what libarchive leaves of a kind
/// (none for the kinds libarchive reads right).
std::vector<reader_program> second_readers(archive_kind kind);
/// Its name in messages, evidence and origin records ("7-Zip").
const char* reader_label(reader_program reader);
/// The names its program goes by on PATH, tried in order.
std::vector<std::string> reader_commands(reader_program reader);
/// The arguments (the first the program as found) that unpack `archive`
/// into `folder`, quietly, asking nothing.
std::vector<std::string> extract_arguments(reader_program reader, const std::string& program,
                                           const std::string& archive, const std::string& folder, archive_kind kind);

/// How long a reader may run over an archive of `archive_bytes` before it
/// is ended and the archive taken as not read: KRONDELL_UNPACK_READER_SECONDS
/// when set to a number of seconds, else 60 s and 1 s more per MiB, at most
/// 10 minutes. In milliseconds.
int reader_time_limit_ms(std::uint64_t archive_bytes);

/// One member as an archive's directory lists it (files and links; never
/// folders).
struct listed_member {
  std::string name;
  std::uint64_t size = 0;
  bool size_known = false;
  bool name_checked = false;  // a reader must write it under this name (in any case), at this size
};

/// The members of 7-Zip's technical listing (7z l -slt -ba), folders left
/// out; `whole` false when a block is malformed.
std::vector<listed_member> parse_seven_zip_listing(std::string_view text, bool& whole);

/// One file a reader wrote, as found in its folder.
struct reader_file {
  std::string path;  // below the reader's folder, '/' between parts
  std::uint64_t size = 0;
  std::string sha256;
  bool link = false;  // a symbolic link: `target` is its text
  std::string target;
};

/// A member libarchive kept: its name as stored and the SHA-256 of its bytes.
struct kept_digest {
  std::string stored;
  std::string sha256;
};

/// What to make of a reader's run.
struct reader_judgement {
  bool clean = false;                   // every listed member unpacked, every kept one the same
  std::vector<unread_member> problems;  // what to name in the evidence when not clean
  std::vector<std::size_t> take;        // the files to write: those libarchive did not give already
};

/// Judges a reader's run: its exit status (as run_host_program gives it),
/// the files it wrote, what it wrote that is not taken (devices, FIFOs:
/// their paths), against the directory (unknown: never clean) and the
/// members the first reader (`first`) already kept of this archive.
reader_judgement judge_reader_run(std::string_view label, const std::vector<listed_member>* directory, int exit_code,
                                  const std::vector<reader_file>& files, const std::vector<std::string>& not_taken,
                                  const std::vector<kept_digest>& kept, std::string_view first = "libarchive");

/// After libarchive's pass over the archive of `kind` at `offset` (its
/// members kept from `kept_before` on, its undecoded ones held back in
/// dest): tries the second readers on what it left, and notes what none
/// read.
void read_what_libarchive_left(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                               const libarchive_listing& listing, std::size_t kept_before);

/// The same after liblhasa's pass over an LZH archive; `directory` reads
/// the archive's own from its headers (nothing when they cannot be read
/// whole), called only when a reader is to run.
void read_what_liblhasa_left(unpack_dest& dest, std::FILE* file, std::uint64_t offset, std::size_t kept_before,
                             const std::function<std::optional<std::vector<listed_member>>()>& directory);

}  // namespace krondell

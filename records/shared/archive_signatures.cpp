#include "archive_signatures.h"

#include <algorithm>
#include <array>

namespace krondell {
namespace {

using namespace std::string_view_literals;
using kind = archive_kind;

constexpr archive_mark zip_marks[] = {{0, "PK\x03\x04"sv, kind::zip}, {0, "PK\x05\x06"sv, kind::zip}};
constexpr archive_mark arc_marks[] = {
    {0, "\x1a\x01"sv}, {0, "\x1a\x02"sv}, {0, "\x1a\x03"sv}, {0, "\x1a\x04"sv}, {0, "\x1a\x05"sv}, {0, "\x1a\x06"sv},
    {0, "\x1a\x07"sv}, {0, "\x1a\x08"sv}, {0, "\x1a\x09"sv}, {0, "\x1a\x0a"sv}, {0, "\x1a\x0b"sv},
};
// "-lh5-", "-lzs-", "-pm2-": UNPACK also wants the method's closing '-'.
constexpr archive_mark lzh_marks[] = {{2, "-lh"sv, kind::lzh}, {2, "-lz"sv, kind::lzh}, {2, "-pm"sv, kind::lzh}};
// RAR 5's mark starts with RAR 4's less its last byte.
constexpr archive_mark rar_marks[] = {{0, "Rar!\x1a\x07\x01\x00"sv, kind::rar5}, {0, "Rar!\x1a\x07\x00"sv, kind::rar4}};
constexpr archive_mark seven_zip_marks[] = {{0, "7z\xbc\xaf\x27\x1c"sv, kind::seven_zip}};
constexpr archive_mark xz_marks[] = {{0, "\xfd\x37\x7a\x58\x5a\x00"sv, kind::xz}};
constexpr archive_mark zstd_marks[] = {{0, "\x28\xb5\x2f\xfd"sv, kind::zstd}};
constexpr archive_mark lzop_marks[] = {{0, "\x89\x4c\x5a\x4f"sv, kind::lzop}};
// The signature and the first reserved field, zero in every cabinet.
constexpr archive_mark cab_marks[] = {{0, "MSCF\0\0\0\0"sv, kind::cab}};
constexpr archive_mark lzip_marks[] = {{0, "LZIP"sv, kind::lzip}};
// A tar's "ustar" at 257 outranks a chance match at 0.
constexpr archive_mark tar_marks[] = {{257, "ustar"sv, kind::tar}};
constexpr archive_mark iso_marks[] = {{0x8001, "CD001"sv, kind::iso9660}};
// UNPACK also wants the "ZOO " its text opens with.
constexpr archive_mark zoo_marks[] = {{20, "\xdc\xa7\xc4\xfd"sv, kind::zoo}};
constexpr archive_mark cpio_marks[] = {
    {0, "070701"sv, kind::cpio}, {0, "070702"sv, kind::cpio}, {0, "070707"sv, kind::cpio}};
constexpr archive_mark uuencode_marks[] = {{0, "begin "sv, kind::uuencode}};
constexpr archive_mark bzip2_marks[] = {
    {0, "BZh9"sv, kind::bzip2}, {0, "BZh1"sv, kind::bzip2}, {0, "BZh2"sv, kind::bzip2},
    {0, "BZh3"sv, kind::bzip2}, {0, "BZh4"sv, kind::bzip2}, {0, "BZh5"sv, kind::bzip2},
    {0, "BZh6"sv, kind::bzip2}, {0, "BZh7"sv, kind::bzip2}, {0, "BZh8"sv, kind::bzip2},
};
constexpr archive_mark gzip_marks[] = {{0, "\x1f\x8b\x08"sv, kind::gzip}};
// Two bytes, weak: a file is compress's by content only where the flags
// byte after them checks.
constexpr archive_mark compress_marks[] = {{0, "\x1f\x9d"sv, kind::compress, true}};
// ARJ's id is two bytes that one program in a few hundred holds by chance.
constexpr archive_mark arj_marks[] = {{0, "\x60\xea"sv, kind::arj, true}};
constexpr archive_mark sqz_marks[] = {{0, "HLSQX"sv}};
constexpr archive_mark uc2_marks[] = {{0, "UC2\x1a"sv}};
constexpr archive_mark sit_marks[] = {{0, "SIT!\0"sv}, {0, "StuffIt "sv}};
constexpr archive_mark dms_marks[] = {{0, "DMS!"sv}};
constexpr archive_mark ace_marks[] = {{7, "**ACE**"sv}};
constexpr archive_mark lzx_marks[] = {{0, "LZX\0"sv}};

using unpacker = archive_unpacker;

// Two-byte marks that begin ordinary text are left out (those formats go
// by extension, or by a header that checks); ARJ's stands, weak.
constexpr archive_format formats[] = {
    {"ZIP", zip_marks, unpacker::pkunzip, kind::zip},
    {"ARC,PAK", arc_marks, unpacker::pkxarc},
    {"LZH,LHA", lzh_marks, unpacker::unpack, kind::lzh},
    {"RAR", rar_marks, unpacker::unpack, kind::rar4},
    {"7Z", seven_zip_marks, unpacker::unpack, kind::seven_zip},
    {"XZ,TXZ", xz_marks, unpacker::unpack, kind::xz},
    {"ZST", zstd_marks, unpacker::unpack, kind::zstd},
    {"LZO", lzop_marks, unpacker::unpack, kind::lzop},
    {"CAB", cab_marks, unpacker::unpack, kind::cab},
    {"LZ", lzip_marks, unpacker::unpack, kind::lzip},
    {"TAR", tar_marks, unpacker::unpack, kind::tar},
    {"ISO", iso_marks, unpacker::unpack, kind::iso9660},
    {"ZOO", zoo_marks, unpacker::unpack, kind::zoo},
    {"CPI", cpio_marks, unpacker::unpack, kind::cpio},
    {"UUE,UU", uuencode_marks, unpacker::unpack, kind::uuencode},
    {"BZ2,TBZ", bzip2_marks, unpacker::unpack, kind::bzip2},
    {"GZ,TGZ", gzip_marks, unpacker::unpack, kind::gzip},
    {"Z", compress_marks, unpacker::unpack, kind::compress},
    {"ARJ", arj_marks, unpacker::unpack, kind::arj},
    // LZMA-alone has no mark; UNPACK knows it by its properties byte.
    {"LZM", {}, unpacker::unpack, kind::lzma},
    // CP/M's Squeezed files: README.DQC, GAME.CQM. Their magic is two
    // bytes, so only a name or a header that checks makes one.
    {"?Q?", {}, unpacker::unpack, kind::squeezed},
    // Archivers no library or tool here reads.
    {"HA", {}, unpacker::none},
    {"SQZ", sqz_marks, unpacker::none},
    {"HYP", {}, unpacker::none},
    {"UC2", uc2_marks, unpacker::none},
    {"SIT", sit_marks, unpacker::none},
    {"DMS", dms_marks, unpacker::none},
    {"ACE", ace_marks, unpacker::none},
    {"LZX", lzx_marks, unpacker::none},
};

bool has_kind(const archive_format& format, archive_kind wanted) {
  return format.kind == wanted || std::any_of(format.marks.begin(), format.marks.end(),
                                              [wanted](const archive_mark& mark) { return mark.kind == wanted; });
}

}  // namespace

std::span<const archive_format> archive_formats() { return formats; }

const archive_format* format_of_kind(archive_kind kind) {
  if (kind == archive_kind::unknown) return nullptr;
  for (const archive_format& format : formats)
    if (has_kind(format, kind)) return &format;
  return nullptr;
}

std::string_view unpacker_command(archive_unpacker unpacker) {
  switch (unpacker) {
    case archive_unpacker::pkunzip: return "PKUNZIP %1 %2";
    case archive_unpacker::pkxarc: return "PKXARC %1 %2";
    case archive_unpacker::unpack: return "UNPACK %1 %2";
    case archive_unpacker::none: break;
  }
  return {};
}

archive_kind weak_mark_kind(std::size_t offset, std::string_view bytes) {
  for (const archive_format& format : formats)
    for (const archive_mark& mark : format.marks)
      if (mark.weak && mark.offset == offset && mark.bytes == bytes) return mark.kind;
  return archive_kind::unknown;
}

}  // namespace krondell

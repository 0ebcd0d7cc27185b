#include "libarchive_unpack.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <clocale>
#include <limits>
#include <memory>
#include <vector>

#include "gzip_stream.h"
#include "host_paths.h"
#include "random_source.h"
#include "rar_scan.h"
#include "special_entry.h"

namespace krondell {
namespace {

constexpr std::size_t chunk_size = 64 * 1024;

// The archive as libarchive reads it: the file from `base` on, so an
// archive behind a self-extractor's program reads as if alone.
struct file_window {
  std::FILE* file = nullptr;
  std::uint64_t base = 0;
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(chunk_size);
};

la_ssize_t read_window(archive*, void* data, const void** block) {
  auto* window = static_cast<file_window*>(data);
  *block = window->buffer.data();
  const std::size_t got = std::fread(window->buffer.data(), 1, window->buffer.size(), window->file);
  if (got == 0 && std::ferror(window->file) != 0) return -1;
  return static_cast<la_ssize_t>(got);
}

la_int64_t seek_window(archive*, void* data, la_int64_t offset, int whence) {
  auto* window = static_cast<file_window*>(data);
  la_int64_t target = offset;
  if (whence == SEEK_SET) {
    if (offset < 0 || static_cast<std::uint64_t>(offset) > std::numeric_limits<long>::max() - window->base) return -1;
    target = offset + static_cast<la_int64_t>(window->base);
  }
  if (target < std::numeric_limits<long>::min() || target > std::numeric_limits<long>::max()) return -1;
  if (std::fseek(window->file, static_cast<long>(target), whence) != 0) return -1;
  const long at = std::ftell(window->file);
  if (at < 0 || static_cast<std::uint64_t>(at) < window->base) return -1;
  return static_cast<la_int64_t>(static_cast<std::uint64_t>(at) - window->base);
}

la_int64_t skip_window(archive* a, void* data, la_int64_t request) {
  auto* window = static_cast<file_window*>(data);
  const long before = std::ftell(window->file);
  if (before < 0 || request < 0) return 0;
  if (seek_window(a, data, request, SEEK_CUR) < 0) return 0;
  return static_cast<la_int64_t>(std::ftell(window->file) - before);
}

struct archive_closer {
  void operator()(archive* a) const { archive_read_free(a); }
};
using archive_ptr = std::unique_ptr<archive, archive_closer>;

void support_kind(archive* a, archive_kind kind) {
  switch (kind) {
    case archive_kind::rar4:
    case archive_kind::rar5:
      archive_read_support_format_rar(a);
      archive_read_support_format_rar5(a);
      break;
    case archive_kind::seven_zip: archive_read_support_format_7zip(a); break;
    case archive_kind::cab: archive_read_support_format_cab(a); break;
    case archive_kind::zip: archive_read_support_format_zip(a); break;  // one hidden after another archive
    case archive_kind::tar: archive_read_support_format_tar(a); break;
    case archive_kind::cpio: archive_read_support_format_cpio(a); break;
    case archive_kind::iso9660: archive_read_support_format_iso9660(a); break;
    default:
      archive_read_support_filter_all(a);
      archive_read_support_format_raw(a);
      archive_read_support_format_empty(a);
      break;
  }
}

archive_ptr open_reader(file_window& window, archive_kind kind) {
  if (window.base > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(window.file, static_cast<long>(window.base), SEEK_SET) != 0)
    return nullptr;
  archive_ptr a(archive_read_new());
  if (!a) return nullptr;
  support_kind(a.get(), kind);
  archive_read_set_read_callback(a.get(), read_window);
  archive_read_set_seek_callback(a.get(), seek_window);
  archive_read_set_skip_callback(a.get(), skip_window);
  archive_read_set_callback_data(a.get(), &window);
  if (archive_read_open1(a.get()) != ARCHIVE_OK) return a;
  return a;
}

std::string error_text(archive* a, const char* what) {
  const char* text = archive_error_string(a);
  return std::string(what) + (text != nullptr ? std::string(": ") + text : std::string());
}

// A wide name as UTF-8 bytes, a code point that is none (a lone surrogate
// of a UTF-16 name) written as its three bytes all the same: the origin
// record shows every byte above 127 escaped.
std::string utf8_of(const wchar_t* wide) {
  std::string out;
  for (; *wide != L'\0'; ++wide) {
    const auto code = static_cast<std::uint32_t>(*wide);
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xc0 | code >> 6));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xe0 | code >> 12));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    } else {
      out.push_back(static_cast<char>(0xf0 | (code >> 18 & 0x07)));
      out.push_back(static_cast<char>(0x80 | (code >> 12 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code >> 6 & 0x3f)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3f)));
    }
  }
  return out;
}

// The member's name as libarchive gives it in any form; one it cannot
// convert (a name not valid in its archive's code page, or in none this
// program's locale knows) as the bytes the RAR header walk read, so it
// is never nameless.
std::string entry_name(archive_entry* entry, std::size_t index, const rar_scan_result& scan) {
  const char* name = archive_entry_pathname(entry);
  if (name != nullptr && *name != '\0') return name;
  const char* utf8 = archive_entry_pathname_utf8(entry);
  if (utf8 != nullptr && *utf8 != '\0') return utf8;
  const wchar_t* wide = archive_entry_pathname_w(entry);
  if (wide != nullptr && *wide != L'\0') return utf8_of(wide);
  if (index < scan.members.size()) {
    // RAR 4 keeps a Unicode name after the code page's one and a NUL.
    const std::string& stored = scan.members[index].name;
    const std::string in_code_page = stored.substr(0, stored.find('\0'));
    if (!in_code_page.empty()) return in_code_page;
  }
  return "(entry " + std::to_string(index + 1) + ")";
}

// Writes zeros from `at` up to `to`: a sparse member's hole.
bool write_hole(byte_output& out, std::uint64_t& at, std::uint64_t to) {
  static const std::vector<std::uint8_t> zeros(chunk_size, 0);
  while (at < to) {
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(to - at, zeros.size()));
    if (!out.write(zeros.data(), size)) return false;
    at += size;
  }
  return true;
}

enum class holes { as_zeros, left_out };

// Streams an entry's data to the writer block by block, the holes of a
// sparse member as zeros, one that ends it too (as GNU tar fills them), or
// left out. archive_read_data() would end early there: when a read ends
// exactly where the last data block does, the next one gives 0 bytes, the
// same as the member's end, and the hole after it is lost.
bool copy_data(archive* a, byte_output& out, std::string& failure, holes fill = holes::as_zeros) {
  std::uint64_t at = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    const int status = archive_read_data_block(a, &block, &size, &offset);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN && status != ARCHIVE_EOF) {
      failure = error_text(a, "damaged data");
      return false;
    }
    // The end's offset is the member's end where a format says it (a tar's
    // sparse member), else no further than the data.
    const bool end = status == ARCHIVE_EOF;
    if (!end && (offset < 0 || static_cast<std::uint64_t>(offset) < at)) {
      failure = "damaged data: blocks out of order";
      return false;
    }
    const std::uint64_t start = offset < 0 ? at : std::max(at, static_cast<std::uint64_t>(offset));
    if (fill == holes::left_out) {
      at = start;
    } else if (!write_hole(out, at, start)) {
      failure = "write refused";
      return false;
    }
    if (end) return true;
    if (size > 0 && !out.write(static_cast<const std::uint8_t*>(block), size)) {
      failure = "write refused";
      return false;
    }
    at += size;
  }
}

// The format libarchive read it as ("7-Zip", "POSIX pax interchange format").
std::string format_of(archive* a) {
  const char* name = archive_format_name(a);
  return name != nullptr ? name : "";
}

// True when the member was unpacked and kept.
bool unpack_data(unpack_dest& dest, archive* a, const std::string& name, std::uint64_t size, holes fill) {
  auto writer = dest.begin(name, size, format_of(a));
  if (!writer) return false;
  std::string failure;
  const bool copied = copy_data(a, *writer, failure, fill);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), copied)) return true;
  if (limit) dest.limit_reached(name, "larger than the unpack limit");
  else dest.not_read(name, copied ? "shorter than its recorded size" : failure);
  return false;
}

// The bytes a sparse member's data blocks hold, or its size when it has
// none listed.
std::uint64_t stored_bytes(archive_entry* entry) {
  if (archive_entry_sparse_reset(entry) == 0) return static_cast<std::uint64_t>(archive_entry_size(entry));
  std::uint64_t total = 0;
  la_int64_t offset = 0;
  la_int64_t length = 0;
  while (archive_entry_sparse_next(entry, &offset, &length) == ARCHIVE_OK) {
    if (length < 0 || static_cast<std::uint64_t>(length) > std::numeric_limits<std::uint64_t>::max() - total)
      return std::numeric_limits<std::uint64_t>::max();
    total += static_cast<std::uint64_t>(length);
  }
  return total;
}

// A member is unpacked whole, its holes as zeros. A sparse one whose holes
// alone take it past a limit (a few stored bytes may stand for terabytes)
// has its stored bytes unpacked instead, holes left out, for the scanner,
// and the evidence says so: its check ends on that, where a refusal of
// the whole would leave nothing and be tried again for ever.
void unpack_member_data(unpack_dest& dest, archive* a, archive_entry* entry, const std::string& name) {
  const auto size = static_cast<std::uint64_t>(archive_entry_size(entry));
  const std::uint64_t stored = stored_bytes(entry);
  const unpack_limits limits = limits_from_environment();
  const bool too_large = size > limits.max_entry_bytes || size > limits.max_total_bytes;
  if (stored >= size || !too_large) {
    unpack_data(dest, a, name, size, holes::as_zeros);
  } else if (unpack_data(dest, a, name, stored, holes::left_out)) {
    dest.not_unpacked(name, "sparse, its holes past the unpack limit: only its stored data unpacked");
  }
}

const char* special_kind(mode_t type) {
  switch (type) {
    case AE_IFIFO: return "a FIFO is not unpacked";
    case AE_IFCHR: return "a character device is not unpacked";
    case AE_IFBLK: return "a block device is not unpacked";
    case AE_IFSOCK: return "a socket is not unpacked";
    default: return "not a plain file";
  }
}

bool encrypted_in_scan(const rar_scan_result& scan, std::size_t index) {
  return index < scan.members.size() && scan.members[index].encrypted;
}

bool special_file(mode_t type) { return type == AE_IFIFO || type == AE_IFCHR || type == AE_IFBLK || type == AE_IFSOCK; }

const char* hardlink_of(archive_entry* entry) {
  const char* target = archive_entry_hardlink(entry);
  return target != nullptr ? target : archive_entry_hardlink_utf8(entry);
}

// A RAR 5 file copy holds no data of its own: the bytes of the member it
// names, kept earlier in this pass (the last of that name counts).
void unpack_file_copy(unpack_dest& dest, const std::string& name, const std::string& target,
                      std::size_t kept_before) {
  const auto& kept = dest.kept();
  for (std::size_t i = kept.size(); i-- > kept_before;) {
    if (kept[i].stored != target) continue;
    const kept_member source = kept[i];
    dest.write_from_file(host::join_path(dest.host_folder(), source.dos_name), name, source.size,
                         "RAR 5 file copy of " + target);
    return;
  }
  dest.not_read(name, "a copy of " + printable_name(target) + ", which was not unpacked");
}

const std::string* copy_target(const rar_scan_result& scan, std::size_t index) {
  if (index >= scan.members.size() || scan.members[index].copy_of.empty()) return nullptr;
  return &scan.members[index].copy_of;
}

void unpack_entry(unpack_dest& dest, archive* a, archive_entry* entry, const std::string& name, bool encrypted,
                  const std::string* copy_of, std::size_t kept_before) {
  const mode_t type = archive_entry_filetype(entry);
  const char* hardlink = hardlink_of(entry);
  const bool has_data = archive_entry_size_is_set(entry) && archive_entry_size(entry) > 0;
  if (encrypted || archive_entry_is_encrypted(entry)) return dest.not_unpacked(name, "encrypted");
  if (type == AE_IFDIR) return;
  if (type == AE_IFLNK) return write_link_as_file(dest, name, archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "");
  if (hardlink != nullptr && !has_data) return write_link_as_file(dest, name, hardlink);
  // A type of 0 (some RAR writers) is data like a plain file.
  if (special_file(type) && hardlink == nullptr) return dest.not_unpacked(name, special_kind(type));
  if (copy_of != nullptr && !has_data) return unpack_file_copy(dest, name, *copy_of, kept_before);
  if (!archive_entry_size_is_set(entry)) return dest.not_read(name, "size not recorded");
  unpack_member_data(dest, a, entry, name);
}

void unpack_members(unpack_dest& dest, file_window& window, archive_kind kind, const rar_scan_result& scan,
                    bool empty_archive, libarchive_listing& listing) {
  archive_ptr a = open_reader(window, kind);
  if (!a) return dest.not_read("(archive)", "cannot read the archive");
  const std::size_t kept_before = dest.kept().size();
  archive_entry* entry = nullptr;
  for (std::size_t index = 0;; ++index) {
    const int status = archive_read_next_header(a.get(), &entry);
    if (status == ARCHIVE_EOF) {
      if (index == 0 && !empty_archive) dest.not_read("(archive)", "no member could be read");
      listing.whole = index > 0 || empty_archive;
      break;
    }
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // After the names: a 7Z's encrypted header or any damage.
      if (!(scan.headers_encrypted && index >= scan.members.size()))
        dest.not_read("(archive)", error_text(a.get(), "damaged or encrypted archive"));
      break;
    }
    const std::string name = entry_name(entry, index, scan);
    if (archive_entry_filetype(entry) != AE_IFDIR) listing.members.push_back(name);
    unpack_entry(dest, a.get(), entry, name, encrypted_in_scan(scan, index), copy_target(scan, index), kept_before);
    if (dest.over_limit()) return;
  }
  if (scan.headers_encrypted) dest.not_unpacked("(archive)", "encrypted headers (the names need the password)");
  else if (scan.damaged) dest.not_read("(archive)", "damaged RAR headers");
  else if (scan.members_cut) dest.not_unpacked("(archive)", "too many RAR headers to check");
}

// Counts a single stream's decoded bytes, stopping one past `cap`.
class counting_output : public byte_output {
public:
  explicit counting_output(std::uint64_t cap) : cap_(cap) {}
  bool write(const std::uint8_t*, std::size_t size) override {
    count_ += size;
    return count_ <= cap_;
  }
  std::uint64_t count() const { return count_; }

private:
  std::uint64_t cap_;
  std::uint64_t count_ = 0;
};

// One whole decode of a single stream into out; false with the reason.
bool decode_stream(file_window& window, archive_kind kind, byte_output& out, std::string& failure) {
  if (kind == archive_kind::gzip) return decode_gzip(window.file, window.base, out, failure);
  archive_ptr a = open_reader(window, kind);
  if (!a) {
    failure = "cannot read the archive";
    return false;
  }
  archive_entry* entry = nullptr;
  const int status = archive_read_next_header(a.get(), &entry);
  if (status == ARCHIVE_EOF && archive_filter_count(a.get()) > 1) return true;  // decodes to nothing
  if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
    failure = error_text(a.get(), "damaged data");
    return false;
  }
  return copy_data(a.get(), out, failure);
}

// A compressed stream records no size to trust: a first pass counts the
// decoded bytes (stopping past the limit), the second writes them.
void unpack_stream(unpack_dest& dest, file_window& window, archive_kind kind, const std::string& name,
                   std::uint64_t cap) {
  counting_output counter(cap);
  std::string failure;
  if (!decode_stream(window, kind, counter, failure) && counter.count() <= cap) return dest.not_unpacked(name, failure);
  auto writer = dest.begin(name, counter.count(), archive_kind_name(kind));
  if (!writer) return;
  const bool decoded = decode_stream(window, kind, *writer, failure);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), decoded)) return;
  if (limit) dest.limit_reached(name, "larger than the unpack limit");
  else dest.not_unpacked(name, decoded ? "changed between two reads" : failure);
}

rar_scan_result scan_if_rar(std::FILE* file, std::uint64_t offset, archive_kind kind);
bool may_be_empty(std::FILE* file, std::uint64_t offset, archive_kind kind);

}  // namespace

void unpack_with_libarchive(unpack_dest& dest, std::FILE* file, std::uint64_t offset, archive_kind kind,
                            const std::string& stream_name, libarchive_listing* listing) {
  // Names stored in Unicode (RAR, 7Z, CAB, Joliet) come out as UTF-8; in
  // the C locale libarchive gives none for a name beyond ASCII.
  if (std::setlocale(LC_CTYPE, "C.UTF-8") == nullptr) std::setlocale(LC_CTYPE, "C.utf8");
  file_window window{file, offset};
  if (is_single_stream(kind)) {
    const unpack_limits limits = limits_from_environment();
    unpack_stream(dest, window, kind, stream_name, limits.max_entry_bytes);
    return;
  }
  libarchive_listing ignored;
  unpack_members(dest, window, kind, scan_if_rar(file, offset, kind), may_be_empty(file, offset, kind),
                 listing != nullptr ? *listing : ignored);
}

namespace {

// An empty 7Z is its 32-byte start header with no header after it.
bool may_be_empty(std::FILE* file, std::uint64_t offset, archive_kind kind) {
  if (kind != archive_kind::seven_zip) return true;
  file_source source(file);
  constexpr std::uint64_t start_header = 32;
  return source.size() >= offset && source.size() - offset <= start_header;
}

rar_scan_result scan_if_rar(std::FILE* file, std::uint64_t offset, archive_kind kind) {
  if (kind != archive_kind::rar4 && kind != archive_kind::rar5) return {};
  file_source source(file);
  return scan_rar_headers(source, offset);
}

}  // namespace

}  // namespace krondell

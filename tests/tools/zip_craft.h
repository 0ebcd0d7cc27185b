// A small ZIP builder for tests that need records no archiver writes:
// entries given by their stored fields, compressed here, and the records
// joined in any order the test likes.
#pragma once

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace krondell::zip_craft {

inline void put(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

inline void put_at(std::string& out, std::size_t at, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

inline std::uint32_t crc_of(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32_z(crc32_z(0, nullptr, 0), reinterpret_cast<const Bytef*>(data.data()), data.size()));
}

inline std::string deflated(const std::string& content) {
  z_stream stream{};
  if (deflateInit2(&stream, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("zlib");
  std::string out(deflateBound(&stream, content.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  if (deflate(&stream, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

inline std::string bzip2ed(const std::string& content) {
  std::string out(content.size() + content.size() / 100 + 600, '\0');
  auto size = static_cast<unsigned>(out.size());
  if (BZ2_bzBuffToBuffCompress(out.data(), &size, const_cast<char*>(content.data()),
                               static_cast<unsigned>(content.size()), 9, 0, 0) != BZ_OK)
    throw std::runtime_error("bzip2");
  out.resize(size);
  return out;
}

/// Method 14's data: a version, the properties' size and the properties,
/// then raw LZMA with the end marker (general-purpose flag bit 1).
inline std::string lzma_zipped(const std::string& content) {
  lzma_options_lzma options{};
  if (lzma_lzma_preset(&options, 6)) throw std::runtime_error("lzma preset");
  lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &options}, {LZMA_VLI_UNKNOWN, nullptr}};
  std::uint8_t properties[5] = {};
  if (lzma_properties_encode(&filters[0], properties) != LZMA_OK) throw std::runtime_error("lzma properties");
  std::string out = std::string("\x09\x14\x05\x00", 4) + std::string(reinterpret_cast<char*>(properties), 5);
  std::string body(content.size() + content.size() / 2 + 1024, '\0');
  std::size_t written = 0;
  if (lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(content.data()), content.size(),
                             reinterpret_cast<std::uint8_t*>(body.data()), &written, body.size()) != LZMA_OK)
    throw std::runtime_error("lzma");
  return out + body.substr(0, written);
}

struct entry {
  std::string name;
  std::string content;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t made_by = 20;  // MS-DOS
  std::uint32_t external = 0;
};

/// An entry with its compressed bytes.
struct packed_entry : entry {
  std::string packed;
};

/// Compresses content by method (0, 8, 12, 14).
inline packed_entry compress(const entry& e) {
  packed_entry out{e, {}};
  switch (e.method) {
    case 0: out.packed = e.content; break;
    case 8: out.packed = deflated(e.content); break;
    case 12: out.packed = bzip2ed(e.content); break;
    case 14:
      out.packed = lzma_zipped(e.content);
      out.flags |= 0x0002;
      break;
    default: throw std::runtime_error("method");
  }
  return out;
}

/// The fields both headers share, from "version needed" to the extra length.
inline std::string common_fields(const packed_entry& e, std::size_t extra_size) {
  std::string out;
  put(out, 20, 2);
  put(out, e.flags, 2);
  put(out, e.method, 2);
  put(out, 0, 2);
  put(out, 0x21, 2);
  put(out, crc_of(e.content), 4);
  put(out, e.packed.size(), 4);
  put(out, e.content.size(), 4);
  put(out, e.name.size(), 2);
  put(out, extra_size, 2);
  return out;
}

inline std::string local_record(const packed_entry& e, const std::string& extra = {}) {
  std::string out;
  put(out, 0x04034b50, 4);
  return out + common_fields(e, extra.size()) + e.name + extra + e.packed;
}

inline std::string central_record(const packed_entry& e, std::uint64_t local_offset, const std::string& extra = {}) {
  std::string out;
  put(out, 0x02014b50, 4);
  put(out, e.made_by, 2);
  out += common_fields(e, extra.size());
  put(out, 0, 2);  // comment
  put(out, 0, 2);  // disk
  put(out, 0, 2);  // internal attributes
  put(out, e.external, 4);
  put(out, local_offset, 4);
  return out + e.name + extra;
}

inline std::string end_record(std::uint64_t entries, std::uint64_t directory_size, std::uint64_t directory_offset,
                              const std::string& comment = {}) {
  std::string out;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, entries, 2);
  put(out, entries, 2);
  put(out, directory_size, 4);
  put(out, directory_offset, 4);
  put(out, comment.size(), 2);
  return out + comment;
}

/// A ZIP64 extra (0x0001) holding the values in the order given.
inline std::string zip64_extra(const std::vector<std::uint64_t>& values) {
  std::string out;
  put(out, 0x0001, 2);
  put(out, 8 * values.size(), 2);
  for (const std::uint64_t value : values) put(out, value, 8);
  return out;
}

/// A local record whose sizes are 0xFFFFFFFF, given in its ZIP64 extra
/// (the uncompressed size first), followed by more extra blocks if any.
inline std::string local_record64(const packed_entry& e, const std::string& more_extra = {}) {
  const std::string extra = zip64_extra({e.content.size(), e.packed.size()}) + more_extra;
  std::string out = local_record(e, extra);
  put_at(out, 18, 0xffffffff, 4);
  put_at(out, 22, 0xffffffff, 4);
  return out;
}

/// A central record whose sizes and local header offset are 0xFFFFFFFF,
/// given in its ZIP64 extra.
inline std::string central_record64(const packed_entry& e, std::uint64_t local_offset) {
  std::string out = central_record(e, 0xffffffff, zip64_extra({e.content.size(), e.packed.size(), local_offset}));
  put_at(out, 20, 0xffffffff, 4);
  put_at(out, 24, 0xffffffff, 4);
  return out;
}

/// The ZIP64 end record (at `at`) and its locator.
inline std::string zip64_end_and_locator(std::uint64_t entries, std::uint64_t directory_size,
                                         std::uint64_t directory_offset, std::uint64_t at) {
  std::string out;
  put(out, 0x06064b50, 4);
  put(out, 44, 8);  // the record's size after this field
  put(out, 45, 2);  // made by
  put(out, 45, 2);  // needed
  put(out, 0, 8);   // this disk, the directory's disk
  put(out, entries, 8);
  put(out, entries, 8);
  put(out, directory_size, 8);
  put(out, directory_offset, 8);
  put(out, 0x07064b50, 4);
  put(out, 0, 4);
  put(out, at, 8);
  put(out, 1, 4);  // disks
  return out;
}

/// Where the records of a built archive are.
struct built_zip {
  std::string bytes;
  std::vector<std::size_t> local;
  std::size_t directory = 0;
  std::size_t zip64_end = 0;  // ZIP64 archives only
  std::size_t end = 0;
};

/// A plain archive: local records, then the directory, then the end record.
inline built_zip build(const std::vector<packed_entry>& entries) {
  built_zip out;
  std::string directory;
  for (const auto& e : entries) {
    out.local.push_back(out.bytes.size());
    directory += central_record(e, out.bytes.size());
    out.bytes += local_record(e);
  }
  out.directory = out.bytes.size();
  out.bytes += directory;
  out.end = out.bytes.size();
  out.bytes += end_record(entries.size(), directory.size(), out.directory);
  return out;
}

inline built_zip build(const std::vector<entry>& entries) {
  std::vector<packed_entry> packed;
  for (const auto& e : entries) packed.push_back(compress(e));
  return build(packed);
}

/// A ZIP64 archive: every size, offset and count in ZIP64 records, the end
/// record marking each field that defers to them.
inline built_zip build_zip64(const std::vector<packed_entry>& entries) {
  built_zip out;
  std::string directory;
  for (const auto& e : entries) {
    out.local.push_back(out.bytes.size());
    directory += central_record64(e, out.bytes.size());
    out.bytes += local_record64(e);
  }
  out.directory = out.bytes.size();
  out.bytes += directory;
  out.zip64_end = out.bytes.size();
  out.bytes += zip64_end_and_locator(entries.size(), directory.size(), out.directory, out.zip64_end);
  out.end = out.bytes.size();
  out.bytes += end_record(0xffff, 0xffffffff, 0xffffffff);
  return out;
}

inline built_zip build_zip64(const std::vector<entry>& entries) {
  std::vector<packed_entry> packed;
  for (const auto& e : entries) packed.push_back(compress(e));
  return build_zip64(packed);
}

}  // namespace krondell::zip_craft

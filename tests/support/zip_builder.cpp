/*
 * Builds ZIP archives in memory and edits their records by offset. Each member is first written by
 * libarchive as an archive of its own, whose layout is then read back; the local parts and central
 * headers are collected separately and joined under a new end record. The size forger uses the
 * same layout reader to find the fields to overwrite. Failures of libarchive and offsets past the
 * end of the data are thrown as runtime_error.
 */
#include "support/zip_builder.h"

#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <stdexcept>

namespace krondell::test {

namespace {

struct writer_free {
  void operator()(archive* a) const { archive_write_free(a); }
};
struct entry_free {
  void operator()(archive_entry* e) const { archive_entry_free(e); }
};

// libarchive's write callback: client is the output string given to archive_write_open2, and
// returning the full size reports that all of it was taken.
la_ssize_t append(archive*, void* client, const void* data, size_t size) {
  static_cast<std::string*>(client)->append(static_cast<const char*>(data), size);
  return static_cast<la_ssize_t>(size);
}

// libarchive's codes get lower as they get worse, so warnings pass while failed and fatal results
// throw.
void check(int status, archive* a) {
  if (status < ARCHIVE_WARN) throw std::runtime_error(std::string("libarchive: ") + archive_error_string(a));
}

// Reads from the highest byte down: the bytes 34 12 (hex) give 0x1234. At most four bytes fit the
// result.
std::uint32_t get_le(const std::string& data, std::size_t at, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > data.size()) throw std::runtime_error("short zip");
  std::uint32_t value = 0;
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<std::uint8_t>(data[at + static_cast<std::size_t>(i)]);
  return value;
}

void set_le(std::string& data, std::size_t at, std::uint32_t value, int bytes) {
  if (at + static_cast<std::size_t>(bytes) > data.size()) throw std::runtime_error("short zip");
  for (int i = 0; i < bytes; ++i) data[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A ZIP of one member: libarchive's options hold for a whole archive.
std::string make_single_zip(const zip_member& member, const std::string& passphrase) {
  std::string out;
  std::unique_ptr<archive, writer_free> a(archive_write_new());
  check(archive_write_set_format_zip(a.get()), a.get());
  // Without this the last block is padded, and the end record would not be the last 22 bytes,
  // where layout_of looks for it.
  check(archive_write_set_bytes_in_last_block(a.get(), 1), a.get());
  if (member.encrypted) {
    check(archive_write_set_options(a.get(), "zip:encryption=zipcrypt"), a.get());
    check(archive_write_set_passphrase(a.get(), passphrase.c_str()), a.get());
  }
  check(archive_write_set_options(a.get(), member.deflate ? "zip:compression=deflate" : "zip:compression=store"),
        a.get());
  check(archive_write_open2(a.get(), &out, nullptr, append, nullptr, nullptr), a.get());
  std::unique_ptr<archive_entry, entry_free> entry(archive_entry_new());
  archive_entry_set_pathname(entry.get(), member.name.c_str());
  // A fixed time keeps the clock out of the archive.
  archive_entry_set_mtime(entry.get(), 700000000, 0);
  if (member.symlink) {
    archive_entry_set_filetype(entry.get(), AE_IFLNK);
    archive_entry_set_perm(entry.get(), 0777);
    archive_entry_set_symlink(entry.get(), member.content.c_str());
    check(archive_write_header(a.get(), entry.get()), a.get());
  } else {
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    // The size goes into the entry before its header is written; a data write that takes fewer
    // bytes throws below.
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(member.content.size()));
    check(archive_write_header(a.get(), entry.get()), a.get());
    if (!member.content.empty() &&
        archive_write_data(a.get(), member.content.data(), member.content.size()) !=
            static_cast<la_ssize_t>(member.content.size()))
      throw std::runtime_error("libarchive: short write");
  }
  // Closing writes the central directory and the end record, so out is complete only after this.
  check(archive_write_close(a.get()), a.get());
  return out;
}

}  // namespace

zip_layout layout_of(const std::string& zip) {
  if (zip.size() < 22) throw std::runtime_error("short zip");
  // With no comment the end record is exactly 22 bytes, so its place is known without a search;
  // the signature check refuses anything else.
  const std::size_t end = zip.size() - 22;
  if (get_le(zip, end, 4) != 0x06054b50) throw std::runtime_error("zip has a comment");
  zip_layout layout;
  layout.central_offset = get_le(zip, end + 16, 4);
  std::size_t at = layout.central_offset;
  for (std::uint32_t i = 0, count = get_le(zip, end + 10, 2); i < count; ++i) {
    if (get_le(zip, at, 4) != 0x02014b50) throw std::runtime_error("bad central header");
    layout.central.push_back(at);
    layout.local.push_back(get_le(zip, at + 42, 4));
    // A central header is 46 bytes plus its name, extra field and comment: with an 8-byte name, 9
    // extra bytes and no comment, the next one starts 63 bytes on.
    at += 46 + get_le(zip, at + 28, 2) + get_le(zip, at + 30, 2) + get_le(zip, at + 32, 2);
  }
  return layout;
}

std::string make_zip(const std::vector<zip_member>& members, const std::string& passphrase) {
  std::string locals;
  std::string central;
  for (const auto& member : members) {
    const std::string single = make_single_zip(member, passphrase);
    const zip_layout layout = layout_of(single);
    std::string record = single.substr(layout.central_offset, single.size() - 22 - layout.central_offset);
    // The member's local header was at 0 in its own archive and moves to the end of the locals so
    // far. This must come before the append: after a first local part of 100 bytes, the second
    // member gets offset 100.
    set_le(record, 42, static_cast<std::uint32_t>(locals.size()), 4);
    locals += single.substr(0, layout.central_offset);
    central += record;
  }
  std::string out = locals + central;
  // The fields not set below stay zero: the disk numbers and the comment length.
  std::string end(22, '\0');
  set_le(end, 0, 0x06054b50, 4);
  set_le(end, 8, static_cast<std::uint32_t>(members.size()), 2);
  set_le(end, 10, static_cast<std::uint32_t>(members.size()), 2);
  set_le(end, 12, static_cast<std::uint32_t>(central.size()), 4);
  set_le(end, 16, static_cast<std::uint32_t>(locals.size()), 4);
  return out + end;
}

void forge_uncompressed_size(std::string& zip, std::size_t index, std::uint32_t size) {
  const zip_layout layout = layout_of(zip);
  // at() throws for an index beyond the last entry.
  const std::size_t central = layout.central.at(index);
  const std::size_t local = layout.local.at(index);
  set_le(zip, central + 24, size, 4);
  // A zero here can mean that the size is left to the data descriptor, so it stays zero.
  if (get_le(zip, local + 22, 4) != 0) set_le(zip, local + 22, size, 4);
  // Flag bit 3 announces a data descriptor. The compressed size used to reach it comes from the
  // central header, as the local one may hold zero.
  if ((get_le(zip, local + 6, 2) & 8) != 0) {
    // The data descriptor after the data, with or without its signature.
    std::size_t at = local + 30 + get_le(zip, local + 26, 2) + get_le(zip, local + 28, 2) + get_le(zip, central + 20, 4);
    if (get_le(zip, at, 4) == 0x08074b50) at += 4;
    // The CRC and the compressed size, four bytes each, come before the uncompressed size.
    set_le(zip, at + 8, size, 4);
  }
}

// Takes the members by value, so setting the flag leaves the caller's list as it was.
std::string make_encrypted_zip(std::vector<zip_member> members, const std::string& passphrase) {
  for (zip_member& member : members) member.encrypted = true;
  return make_zip(members, passphrase);
}

}  // namespace krondell::test

// PKUNZIP.EXE: unpacks a ZIP archive, or the ZIP inside a self-extracting
// program, into a folder (PKUNZIP archive destdir). Names are flattened as
// PKUNZIP did without -d and never replace a file already there.
#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "dos_paths.h"
#include "unpack_dest.h"
#include "zip_directory.h"
#include "zip_methods.h"

namespace krondell {
namespace {

// libarchive for the methods our own decoders leave to it (bzip2, LZMA,
// PPMd, XZ, Zstandard). Its seekable reader walks the entries itself; an
// entry is found by its stored name.
class libarchive_reader {
public:
  explicit libarchive_reader(const std::string& host_path) : archive_(archive_read_new()) {
    archive_read_support_format_zip_seekable(archive_);
    open_ = archive_read_open_filename(archive_, host_path.c_str(), 65536) == ARCHIVE_OK;
  }
  ~libarchive_reader() { archive_read_free(archive_); }
  libarchive_reader(const libarchive_reader&) = delete;
  libarchive_reader& operator=(const libarchive_reader&) = delete;

  decode_status extract(const zip_entry_info& entry, byte_output& out) {
    if (!open_) return decode_status::corrupt;
    archive_entry* header = nullptr;
    while (archive_read_next_header(archive_, &header) == ARCHIVE_OK) {
      const char* name = archive_entry_pathname(header);
      if (name == nullptr || entry.name != name) continue;
      if (archive_entry_is_encrypted(header)) return decode_status::unsupported;
      return copy_data(entry.uncompressed_size, out);
    }
    return decode_status::corrupt;
  }

private:
  decode_status copy_data(std::uint64_t declared, byte_output& out) {
    std::array<std::uint8_t, 65536> buffer{};
    std::uint64_t total = 0;
    for (;;) {
      const la_ssize_t got = archive_read_data(archive_, buffer.data(), buffer.size());
      if (got < 0) return decode_status::corrupt;
      if (got == 0) break;
      total += static_cast<std::uint64_t>(got);
      if (total > declared) return decode_status::corrupt;
      if (!out.write(buffer.data(), static_cast<std::size_t>(got))) return decode_status::stopped;
    }
    return total == declared ? decode_status::ok : decode_status::corrupt;
  }

  struct archive* archive_;
  bool open_ = false;
};

bool is_folder_entry(const zip_entry_info& entry) {
  return !entry.name.empty() && (entry.name.back() == '/' || entry.name.back() == '\\') &&
         entry.uncompressed_size == 0;
}

int report_directory_status(dos_system& dos, zip_status status, const std::string& archive) {
  switch (status) {
    case zip_status::not_zip: dos.out().printf("%s is not a ZIP archive\n", archive.c_str()); break;
    case zip_status::too_many_entries:
      dos.out().printf("%s holds more entries than the unpack limit\n", archive.c_str());
      return unpack_limit;
    case zip_status::unsupported:
      dos.out().printf("%s uses a ZIP feature not supported (ZIP64 or several disks)\n", archive.c_str());
      break;
    default: dos.out().printf("%s is damaged (%s)\n", archive.c_str(), zip_status_name(status)); break;
  }
  return unpack_unreadable;
}

void unpack_entry(random_access_input& input, const zip_entry_info& entry, unpack_dest& dest,
                  std::unique_ptr<libarchive_reader>& fallback, const std::string& host_archive) {
  if (entry.encrypted()) {
    dest.not_unpacked(entry.name, "encrypted");
    return;
  }
  auto writer = dest.begin(entry.name, entry.uncompressed_size);
  if (!writer) return;
  decode_status status = decode_status::corrupt;
  if (decoded_here(entry.method)) {
    zip_entry_stream stream;
    if (open_zip_entry(input, entry, stream) == zip_status::ok) status = decode_zip_entry(entry, stream, *writer);
  } else {
    if (!fallback) fallback = std::make_unique<libarchive_reader>(host_archive);
    status = fallback->extract(entry, *writer);
  }
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), status == decode_status::ok)) return;
  if (limit) {
    dest.limit_reached(entry.name, "larger than the unpack limit");
  } else {
    dest.not_unpacked(entry.name, status == decode_status::unsupported && !decoded_here(entry.method)
                                      ? "unsupported method"
                                      : unpack_reason(status));
  }
}

int unpack(dos_system& dos, const std::string& archive, const std::string& folder) {
  const unpack_limits limits = limits_from_environment();
  unpack_dest dest(dos, archive, folder, limits);
  if (!dest.ready()) return unpack_unreadable;
  std::FILE* file = open_archive(dos, archive);
  if (file == nullptr) return unpack_unreadable;
  std::string host_archive;
  dos_to_host_path(dos, archive, host_archive);
  file_random_access_input input(file);
  std::vector<zip_entry_info> entries;
  // A missing or damaged end record is reported, never read as complete.
  const zip_status status = read_zip_directory(input, limits.max_entries, entries);
  if (status != zip_status::ok) {
    std::fclose(file);
    const int code = report_directory_status(dos, status, archive);
    dest.unreadable(zip_status_name(status));
    return code;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const zip_entry_info& a, const zip_entry_info& b) {
    return a.local_header_offset < b.local_header_offset;
  });
  std::unique_ptr<libarchive_reader> fallback;
  for (const auto& entry : entries) {
    if (is_folder_entry(entry)) continue;
    unpack_entry(input, entry, dest, fallback, host_archive);
    if (dest.over_limit()) break;
  }
  std::fclose(file);
  return dest.conclude();
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) { return krondell::unpack_tool_main(argc, argv, "PKUNZIP", krondell::unpack); }

// PKUNZIP.EXE: unpacks a ZIP archive, or the ZIP inside a self-extracting
// program, into a folder (PKUNZIP archive destdir). Names are flattened as
// PKUNZIP did without -d and never replace a file already there.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "libarchive_entry.h"
#include "unpack_dest.h"
#include "zip_audit.h"
#include "zip_directory.h"
#include "zip_methods.h"

namespace krondell {
namespace {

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

decode_status decode_entry(random_access_input& input, const zip_entry_info& entry, byte_output& out) {
  if (decoded_here(entry.method)) {
    zip_entry_stream stream;
    if (open_zip_entry(input, entry, stream) != zip_status::ok) return decode_status::corrupt;
    return decode_zip_entry(entry, stream, out);
  }
  std::uint64_t data_offset = 0;
  if (locate_zip_entry_data(input, entry, data_offset) != zip_status::ok) return decode_status::corrupt;
  return decode_with_libarchive(input, entry, data_offset, out);
}

void unpack_entry(random_access_input& input, const zip_entry_info& entry, unpack_dest& dest) {
  if (entry.encrypted()) {
    dest.not_unpacked(entry.name, "encrypted");
    return;
  }
  auto writer = dest.begin(entry.name, entry.uncompressed_size, zip_method_name(entry.method));
  if (!writer) return;
  const decode_status status = decode_entry(input, entry, *writer);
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
  file_random_access_input input(file);
  std::vector<zip_entry_info> entries;
  zip_directory_shape shape;
  // A missing or damaged end record is reported, never read as complete.
  const zip_status status = read_zip_directory(input, limits.max_entries, entries, shape);
  if (status != zip_status::ok) {
    std::fclose(file);
    const int code = report_directory_status(dos, status, archive);
    dest.unreadable(zip_status_name(status));
    return code;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const zip_entry_info& a, const zip_entry_info& b) {
    return a.local_header_offset < b.local_header_offset;
  });
  // An ambiguous entry is left out and named, never settled silently.
  const std::vector<zip_finding> findings = audit_zip(input, entries, shape);
  std::vector<const zip_finding*> finding_of(entries.size(), nullptr);
  for (const auto& finding : findings) {
    if (finding.entry == zip_finding::whole_archive) {
      dest.not_unpacked(finding.name.empty() ? "(archive)" : finding.name, finding.reason);
    } else if (finding_of[finding.entry] == nullptr) {
      finding_of[finding.entry] = &finding;
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (finding_of[i] != nullptr) {
      dest.not_unpacked(entries[i].name, finding_of[i]->reason);
      continue;
    }
    if (is_folder_entry(entries[i])) continue;
    unpack_entry(input, entries[i], dest);
    if (dest.over_limit()) break;
  }
  // A sound ZIP that lists no file and holds no local record beside its
  // folders' can hide nothing: said apart from a failure that left nothing.
  const bool no_file = std::all_of(entries.begin(), entries.end(), is_folder_entry) &&
                       only_listed_local_records(input, entries, shape);
  std::fclose(file);
  const int code = dest.conclude();
  if (code != unpack_all || !no_file) return code;
  dos.out().printf("%s lists no file to unpack\n", archive.c_str());
  return unpack_no_files;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) { return krondell::unpack_tool_main(argc, argv, "PKUNZIP", krondell::unpack); }

// ZIP central directory and local headers, the audit of what different
// readers would read differently, then each entry's data through the legacy
// decoders (or drained, for other methods).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz_io.h"
#include "legacy_zip.h"
#include "zip_audit.h"
#include "zip_directory.h"

namespace {

using krondell::zip_entry_info;

constexpr std::size_t max_entries = 1000;
constexpr std::uint64_t output_cap = 1U << 20;
constexpr std::size_t max_decoded_entries = 64;

void drain(krondell::zip_entry_stream& stream, const zip_entry_info& entry, std::uint64_t archive_size) {
  std::uint8_t buffer[4096];
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = stream.read(buffer, sizeof buffer);
    krondell::fuzz::require(n <= sizeof buffer);
    if (n == 0) break;
    total += n;
    // An entry's bytes are all inside the archive.
    krondell::fuzz::require(total <= archive_size);
  }
  // Exactly the entry's compressed bytes, unless the archive could not
  // supply them.
  krondell::fuzz::require(stream.failed() || total == entry.compressed_size);
}

auto member_key(const zip_entry_info& e) {
  return std::tie(e.local_header_offset, e.name, e.method, e.crc32, e.compressed_size, e.uncompressed_size);
}

std::vector<zip_entry_info> by_offset(std::vector<zip_entry_info> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const zip_entry_info& a, const zip_entry_info& b) { return member_key(a) < member_key(b); });
  return entries;
}

// The name in the entry's local header, when it can be read.
bool local_name(krondell::random_access_input& archive, const zip_entry_info& entry, std::string& name) {
  std::array<std::uint8_t, 30> h{};
  if (!archive.read_at(entry.local_header_offset, h.data(), h.size())) return false;
  name.assign(static_cast<std::size_t>(h[26] | (h[27] << 8)), '\0');
  return archive.read_at(entry.local_header_offset + h.size(), reinterpret_cast<std::uint8_t*>(name.data()),
                         name.size());
}

// An archive the audit finds nothing in is read alike by every reading: a
// reader counting entries lists the same members, no two share or overlap
// their local records, and each local header carries its entry's name.
void require_unambiguous(krondell::random_access_input& archive, const std::vector<zip_entry_info>& sorted,
                         const krondell::zip_directory_shape& shape) {
  using namespace krondell;
  fuzz::require(!shape.leftover && !shape.second_directory && !shape.end_records_differ);
  fuzz::require(sorted.size() == shape.stated_entries);
  std::vector<zip_entry_info> counted;
  fuzz::require(read_zip_directory(archive, max_entries, counted) == zip_status::ok);
  const std::vector<zip_entry_info> a = by_offset(sorted);
  const std::vector<zip_entry_info> b = by_offset(counted);
  fuzz::require(std::equal(a.begin(), a.end(), b.begin(), b.end(),
                           [](const zip_entry_info& x, const zip_entry_info& y) { return member_key(x) == member_key(y); }));
  std::uint64_t previous_end = 0;
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    const zip_entry_info& entry = sorted[i];
    std::uint64_t data = 0;
    if (locate_zip_entry_data(archive, entry, data) != zip_status::ok) continue;  // refused when unpacked
    fuzz::require(i == 0 || entry.local_header_offset >= previous_end);
    fuzz::require(i == 0 || entry.local_header_offset != sorted[i - 1].local_header_offset);
    previous_end = data + entry.compressed_size;
    std::string name;
    fuzz::require(local_name(archive, entry, name) && name == entry.name);
  }
}

void audit(krondell::random_access_input& archive, std::vector<zip_entry_info> entries,
           const krondell::zip_directory_shape& shape) {
  using namespace krondell;
  std::stable_sort(entries.begin(), entries.end(), [](const zip_entry_info& a, const zip_entry_info& b) {
    return a.local_header_offset < b.local_header_offset;
  });
  const std::vector<zip_finding> findings = audit_zip(archive, entries, shape);
  for (const zip_finding& finding : findings) {
    fuzz::require(finding.entry == zip_finding::whole_archive || finding.entry < entries.size());
    fuzz::require(!finding.reason.empty());
  }
  if (findings.empty()) require_unambiguous(archive, entries, shape);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  memory_random_access_input archive(data, size);
  std::vector<zip_entry_info> entries;
  zip_directory_shape shape;
  const zip_status status = read_zip_directory(archive, max_entries, entries, shape);
  fuzz::require(zip_status_name(status) != nullptr);
  if (status != zip_status::ok) return 0;
  fuzz::require(entries.size() <= max_entries);
  audit(archive, entries, shape);
  std::size_t decoded = 0;
  for (const zip_entry_info& entry : entries) {
    if (decoded++ == max_decoded_entries) break;
    zip_entry_stream stream;
    if (open_zip_entry(archive, entry, stream) != zip_status::ok) continue;
    if (is_legacy_method(entry.method)) {
      fuzz::capped_output out(output_cap);
      decode_legacy_entry(entry.method, entry.flags, entry.crc32, entry.uncompressed_size, stream, out);
      fuzz::require(out.written() <= entry.uncompressed_size);
    } else {
      drain(stream, entry, size);
    }
  }
  return 0;
}

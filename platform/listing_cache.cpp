#include "listing_cache.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "host.h"

#ifndef KRONDELL_VERSION_TEXT
#define KRONDELL_VERSION_TEXT "unknown"
#endif

namespace krondell {
namespace {

constexpr std::string_view magic = "KRDLST\r\n";
// Bumped whenever what is written changes; the program's version is written
// beside it, as DOS names may be given differently by another version.
// Version 2: when a folder was read is by its file system's clock (version
// 1 took the machine's, which a file server's may lag).
constexpr std::uint32_t format_version = 2;
constexpr std::string_view program_version = KRONDELL_VERSION_TEXT;
// Larger files are not read: a board of a million files needs some 60 MB.
constexpr std::size_t largest_file = 256u << 20;
constexpr std::size_t longest_dos_name = 12;
constexpr std::uint8_t details_flag = 1;
constexpr std::uint8_t type_flag = 2;

// FNV-1a over 64-bit little-endian words (the last one padded with
// zeros): it tells a file cut short or damaged from one written whole, at
// a cost of one multiply per eight bytes.
std::uint64_t checksum_of(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325u ^ bytes.size();
  for (std::size_t at = 0; at < bytes.size(); at += 8) {
    std::uint64_t word = 0;
    const std::size_t count = std::min<std::size_t>(8, bytes.size() - at);
    for (std::size_t i = 0; i < count; ++i)
      word |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    hash = (hash ^ word) * 0x100000001b3u;
  }
  return hash;
}

void put_unsigned(std::string& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFFu));
}

void put_signed(std::string& out, std::int64_t value) { put_unsigned(out, static_cast<std::uint64_t>(value), 8); }

void put_text(std::string& out, std::string_view text, int length_bytes) {
  put_unsigned(out, text.size(), length_bytes);
  out.append(text);
}

// Reads little-endian fields from a byte range; every read past its end
// fails and leaves the reader failed.
class byte_reader {
public:
  byte_reader(std::string_view bytes, std::size_t at) : bytes_(bytes), at_(at) {}

  bool ok() const { return ok_; }
  std::size_t at() const { return at_; }

  std::uint64_t number(int size) {
    const auto count = static_cast<std::size_t>(size);
    if (!ok_ || bytes_.size() - at_ < count) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < count; ++i)
      value |= static_cast<std::uint64_t>(static_cast<unsigned char>(bytes_[at_ + i])) << (8 * i);
    at_ += count;
    return value;
  }

  std::int64_t signed_number() { return static_cast<std::int64_t>(number(8)); }

  std::string_view text(int length_bytes) {
    const auto length = static_cast<std::size_t>(number(length_bytes));
    if (!ok_ || bytes_.size() - at_ < length) {
      ok_ = false;
      return {};
    }
    const std::string_view text = bytes_.substr(at_, length);
    at_ += length;
    return text;
  }

private:
  std::string_view bytes_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

void put_stamp(std::string& out, const listing_stamp& stamp) {
  put_unsigned(out, stamp.device, 8);
  put_unsigned(out, stamp.inode, 8);
  put_signed(out, stamp.modified_ns);
  put_signed(out, stamp.changed_ns);
  put_signed(out, stamp.taken_ns);
}

listing_stamp read_stamp(byte_reader& in) {
  listing_stamp stamp;
  stamp.device = in.number(8);
  stamp.inode = in.number(8);
  stamp.modified_ns = in.signed_number();
  stamp.changed_ns = in.signed_number();
  stamp.taken_ns = in.signed_number();
  return stamp;
}

bool fits_record(const folder_entry& entry) {
  return entry.host_name.size() <= 0xFFFFu && !entry.dos_name.empty() && entry.dos_name.size() <= longest_dos_name;
}

std::uint8_t type_bit(std::uint8_t attributes) {
  return (attributes & attr::directory) != 0 ? attr::directory : attr::archive;
}

// A link is kept as a name only: what it names can change unseen.
void put_entry(std::string& out, const folder_entry& entry) {
  const bool details = entry.details_known && !entry.link;
  put_text(out, entry.host_name, 2);
  put_text(out, entry.dos_name, 1);
  put_unsigned(out, details ? entry.attributes : type_bit(entry.attributes), 1);
  put_unsigned(out, (details ? details_flag : 0u) | (entry.link ? 0u : type_flag), 1);
  put_unsigned(out, details ? entry.size : 0u, 8);
  put_signed(out, details ? entry.modified : 0);
}

// One folder's record, or nothing when the listing is not worth keeping
// (unreadable, read too soon after a change, or a name too long for it).
bool put_folder(std::string& out, const std::string& host_folder, const folder_listing& listing) {
  if (!listing.readable || !listing.stamp || !listing_settled(*listing.stamp) || host_folder.size() > 0xFFFFu)
    return false;
  std::string record;
  put_text(record, host_folder, 2);
  put_stamp(record, *listing.stamp);
  std::uint32_t count = 0;
  std::string entries;
  for (const folder_entry& entry : listing.entries) {
    if (entry.deleted) continue;
    if (!fits_record(entry)) return false;
    put_entry(entries, entry);
    ++count;
  }
  put_unsigned(record, count, 4);
  record += entries;
  put_unsigned(out, record.size(), 4);
  out += record;
  return true;
}

// A kept entry as the search takes it. Its hidden and system bits may have
// been cleared since, unseen by the folder's stamps: such an entry is read
// afresh when looked at rather than passed over.
bool read_entry(byte_reader& in, folder_entry& entry) {
  entry.host_name = in.text(2);
  entry.dos_name = in.text(1);
  entry.attributes = static_cast<std::uint8_t>(in.number(1));
  const auto flags = static_cast<std::uint8_t>(in.number(1));
  entry.size = in.number(8);
  entry.modified = in.signed_number();
  if (!in.ok() || entry.host_name.empty() || entry.dos_name.empty() || entry.dos_name.size() > longest_dos_name)
    return false;
  entry.key = key_of_name(entry.dos_name);
  entry.type_known = (flags & type_flag) != 0;
  entry.link = !entry.type_known;
  entry.details_known = (flags & details_flag) != 0 && entry.type_known;
  entry.recheck = entry.details_known && (entry.attributes & (attr::hidden | attr::system)) != 0;
  if (!entry.details_known) {
    entry.attributes = type_bit(entry.attributes);
    if (entry.host_name.front() == '.') entry.attributes |= attr::hidden;
  }
  return true;
}

// The whole file, when it can be read and is not too large to be one.
bool read_whole_file(const std::string& path, std::string& bytes) {
  const auto file = host::open_file(path, host::open_kind::read);
  if (!file) return false;
  const std::int64_t size = host::file_size(*file);
  bool ok = size >= 0 && static_cast<std::uint64_t>(size) <= largest_file;
  if (ok) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const long got = host::read_file(*file, bytes.data() + done, bytes.size() - done);
      ok = got > 0;
      if (ok) done += static_cast<std::size_t>(got);
    }
  }
  host::close_file(*file);
  if (!ok) bytes.clear();
  return ok;
}

// The header and checksum; where the first folder starts, or 0 when the
// file is not one this version wrote whole.
std::size_t check_file(std::string_view bytes, std::uint32_t& folders) {
  constexpr std::size_t checksum_size = 8;
  if (bytes.size() < magic.size() + checksum_size || bytes.substr(0, magic.size()) != magic) return 0;
  const std::string_view body = bytes.substr(0, bytes.size() - checksum_size);
  byte_reader trailer(bytes, body.size());
  if (trailer.number(8) != checksum_of(body)) return 0;
  byte_reader in(body, magic.size());
  if (in.number(4) != format_version || in.text(2) != program_version) return 0;
  folders = static_cast<std::uint32_t>(in.number(4));
  return in.ok() ? in.at() : 0;
}

bool write_whole_file(const std::string& path, std::string_view bytes) {
  const auto file = host::open_file(path, host::open_kind::create_exclusive);
  if (!file) return false;
  const bool written = host::write_file(*file, bytes.data(), bytes.size()) && host::sync_file(*file);
  return host::close_file(*file) && written;
}

}  // namespace

std::uint64_t listing_cache_checksum(std::string_view bytes) { return checksum_of(bytes); }

listing_stamp listing_stamp_of(const host::folder_stamp& stamp, std::int64_t taken_ns) {
  listing_stamp kept;
  kept.device = stamp.device;
  kept.inode = stamp.inode;
  kept.modified_ns = stamp.modified_ns;
  kept.changed_ns = stamp.changed_ns;
  kept.taken_ns = taken_ns;
  return kept;
}

bool listing_settled(const listing_stamp& stamp) {
  const std::int64_t last_change = std::max(stamp.modified_ns, stamp.changed_ns);
  return stamp.taken_ns >= last_change && stamp.taken_ns - last_change >= listing_settle_ns;
}

bool listing_still_holds(const listing_stamp& kept, const listing_stamp& now) {
  return kept.device == now.device && kept.inode == now.inode && kept.modified_ns == now.modified_ns &&
         kept.changed_ns == now.changed_ns && listing_settled(kept);
}

listing_cache::listing_cache(std::string path, std::string temp_path)
    : path_(std::move(path)), temp_path_(std::move(temp_path)) {
  if (!read_whole_file(path_, bytes_)) return;
  std::uint32_t folders = 0;
  std::size_t at = check_file(bytes_, folders);
  const std::string_view body(bytes_.data(), at == 0 ? 0 : bytes_.size() - 8);
  for (std::uint32_t i = 0; at != 0 && i < folders; ++i) {
    byte_reader in(body, at);
    const auto length = static_cast<std::size_t>(in.number(4));
    const std::size_t begin = at;
    if (!in.ok() || body.size() - in.at() < length) break;
    at = in.at() + length;
    byte_reader record(body.substr(0, at), in.at());
    const std::string folder(record.text(2));
    kept_folder kept;
    kept.stamp = read_stamp(record);
    kept.entries_at = record.at();
    kept.begin = begin;
    kept.end = at;
    if (record.ok()) kept_.insert_or_assign(folder, kept);
  }
}

bool listing_cache::holds(const std::string& host_folder) const { return kept_.find(host_folder) != kept_.end(); }

bool listing_cache::holds_as_read(const std::string& host_folder, const listing_stamp& stamp) const {
  const auto found = kept_.find(host_folder);
  return found != kept_.end() && listing_still_holds(found->second.stamp, stamp);
}

std::unique_ptr<folder_listing> listing_cache::take(const std::string& host_folder, const listing_stamp& now) {
  const auto found = kept_.find(host_folder);
  if (found == kept_.end()) return nullptr;
  const kept_folder kept = found->second;
  kept_.erase(found);
  if (!listing_still_holds(kept.stamp, now)) return nullptr;
  byte_reader in(std::string_view(bytes_).substr(0, kept.end), kept.entries_at);
  const auto count = static_cast<std::size_t>(in.number(4));
  constexpr std::size_t smallest_entry = 2 + 1 + 1 + 1 + 1 + 8 + 8 + 2;  // names of one byte or more
  if (!in.ok() || count > (kept.end - in.at()) / smallest_entry) return nullptr;
  auto listing = std::make_unique<folder_listing>();
  listing->readable = true;
  listing->stamp = kept.stamp;
  listing->entries.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read_entry(in, listing->entries[i])) return nullptr;
    // The search walks entries in DOS-name order and needs each name once.
    if (i > 0 && !(listing->entries[i - 1].dos_name < listing->entries[i].dos_name)) return nullptr;
  }
  return listing;
}

bool listing_cache::save(const std::vector<std::pair<const std::string*, const folder_listing*>>& listings) const {
  // The records in the order of their folders, so a run that changed
  // nothing writes the file it read, and need not write it at all.
  // Each fresh record on its own: one buffer for all would, as it grows,
  // hold several copies of a large board's listings at once.
  std::vector<std::pair<std::string_view, std::string>> fresh_records;
  fresh_records.reserve(listings.size());
  std::unordered_set<std::string_view> listed;
  for (const auto& [folder, listing] : listings) {
    listed.insert(*folder);  // this run's listing, kept or not, replaces the file's
    std::string record;
    if (put_folder(record, *folder, *listing)) fresh_records.emplace_back(*folder, std::move(record));
  }
  std::vector<std::pair<std::string_view, std::string_view>> records;
  records.reserve(fresh_records.size() + kept_.size());
  for (const auto& [folder, record] : fresh_records) records.emplace_back(folder, record);
  for (const auto& [folder, kept] : kept_)
    if (listed.count(folder) == 0)
      records.emplace_back(folder, std::string_view(bytes_).substr(kept.begin, kept.end - kept.begin));
  std::sort(records.begin(), records.end());
  std::size_t size = magic.size() + 4 + 2 + program_version.size() + 4 + 8;
  for (const auto& record : records) size += record.second.size();
  std::string out;
  out.reserve(size);
  out += magic;
  put_unsigned(out, format_version, 4);
  put_text(out, program_version, 2);
  put_unsigned(out, records.size(), 4);
  for (const auto& record : records) out.append(record.second);
  put_unsigned(out, checksum_of(out), 8);
  if (out == bytes_) return true;
  // A temporary left by a run that died while writing it is dropped.
  host::remove_file(temp_path_);
  if (!write_whole_file(temp_path_, out) || !host::rename_path(temp_path_, path_)) {
    host::remove_file(temp_path_);
    return false;
  }
  return true;
}

}  // namespace krondell

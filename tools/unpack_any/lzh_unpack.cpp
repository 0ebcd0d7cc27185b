#include "lzh_unpack.h"

#include <lhasa.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "special_entry.h"

namespace krondell {
namespace {

int read_file(void* handle, void* buffer, std::size_t size) {
  auto* file = static_cast<std::FILE*>(handle);
  const std::size_t got = std::fread(buffer, 1, size, file);
  if (got == 0 && std::ferror(file) != 0) return -1;
  return static_cast<int>(got);
}

// liblhasa's own skip reads until it has skipped enough and, at the end
// of a cut archive, forever: skipping is a seek here, refused past the end.
int skip_file(void* handle, std::size_t size) {
  auto* file = static_cast<std::FILE*>(handle);
  const long at = std::ftell(file);
  if (at < 0 || std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  if (end < at || size > static_cast<std::size_t>(end - at)) return 0;
  return std::fseek(file, at + static_cast<long>(size), SEEK_SET) == 0 ? 1 : 0;
}

// The file stays the caller's: no close callback.
const LHAInputStreamType file_stream_type = {read_file, skip_file, nullptr};

struct reader_closer {
  void operator()(LHAReader* reader) const { lha_reader_free(reader); }
};
struct stream_closer {
  void operator()(LHAInputStream* stream) const { lha_input_stream_free(stream); }
};

// An open liblhasa reader over the archive from its first header on.
struct lha_session {
  std::unique_ptr<LHAInputStream, stream_closer> stream;
  std::unique_ptr<LHAReader, reader_closer> reader;
};

std::optional<lha_session> open_lha(std::FILE* file, std::uint64_t offset) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0)
    return std::nullopt;
  lha_session session;
  session.stream.reset(lha_input_stream_new(&file_stream_type, file));
  if (!session.stream) return std::nullopt;
  session.reader.reset(lha_reader_new(session.stream.get()));
  if (!session.reader) return std::nullopt;
  // Folders are only flattened away: never handed back a second time.
  lha_reader_set_dir_policy(session.reader.get(), LHA_READER_DIR_PLAIN);
  return session;
}

// Offsets into the archive add up to at most this, past any file.
std::uint64_t capped_sum(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t beyond_any_file = std::numeric_limits<std::uint64_t>::max() / 4;
  return std::min(beyond_any_file, std::min(a, beyond_any_file) + std::min(b, beyond_any_file));
}

// Where the member whose header is `start` bytes into the archive has its
// data, and where the member after it starts.
std::uint64_t data_start(std::uint64_t start, const LHAFileHeader& header) {
  return capped_sum(start, header.raw_data_len);
}
std::uint64_t member_end(std::uint64_t start, const LHAFileHeader& header) {
  return capped_sum(data_start(start, header), header.compressed_length);
}

std::uint64_t file_size(std::FILE* file) {
  if (std::fseek(file, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(file);
  return end > 0 ? static_cast<std::uint64_t>(end) : 0;
}

// How the members, `end` bytes from the archive's start, meet the
// archive's end: at the file's end or at the zero byte that closes an LHA
// archive (what follows that is no member), past the file's end (the last
// member was cut, which its reading notes), or at bytes that are no
// header liblhasa could read.
enum class archive_end { clean, cut, damaged_header };

archive_end how_it_ends(std::FILE* file, std::uint64_t offset, std::uint64_t end) {
  const std::uint64_t size = file_size(file);
  if (size < offset || end > size - offset) return archive_end::cut;
  if (end == size - offset) return archive_end::clean;
  if (offset + end > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file, static_cast<long>(offset + end), SEEK_SET) != 0)
    return archive_end::cut;
  return std::fgetc(file) == 0 ? archive_end::clean : archive_end::damaged_header;
}

// A MacLHA member, whose stream may be MacBinary.
struct mac_member {
  std::size_t index = 0;      // in the directory
  std::uint64_t data_at = 0;  // its packed data, from the archive's start
  std::array<char, sizeof LHAFileHeader::compress_method> method{};
  std::uint64_t packed = 0;
  std::uint64_t length = 0;
};

mac_member mac_member_of(std::size_t index, std::uint64_t data_at, const LHAFileHeader& header) {
  mac_member member;
  member.index = index;
  member.data_at = data_at;
  for (std::size_t i = 0; i + 1 < member.method.size(); ++i) member.method[i] = header.compress_method[i];
  member.packed = header.compressed_length;
  member.length = header.length;
  return member;
}

// A member's packed bytes, for a decoder of liblhasa's run apart from its reader.
struct packed_feed {
  std::FILE* file = nullptr;
  std::uint64_t at = 0;
  std::uint64_t left = 0;
};

std::size_t feed_packed(void* buffer, std::size_t size, void* data) {
  auto* feed = static_cast<packed_feed*>(data);
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(size, feed->left));
  if (want == 0 || feed->at > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(feed->file, static_cast<long>(feed->at), SEEK_SET) != 0)
    return 0;
  const std::size_t got = std::fread(buffer, 1, want, feed->file);
  feed->at += got;
  feed->left -= got;
  return got;
}

struct decoder_closer {
  void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

std::uint32_t big_endian_32(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
         static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
}

struct macbinary_forks {
  bool found = false;
  std::uint64_t data = 0;
  std::uint64_t resource = 0;
};

constexpr std::size_t macbinary_block = 128;

// The first bytes the member's stream decodes to.
bool decode_head(std::FILE* file, std::uint64_t data_at, const mac_member& member,
                 std::array<std::uint8_t, macbinary_block>& head) {
  std::array<char, sizeof LHAFileHeader::compress_method> method = member.method;
  LHADecoderType* type = lha_decoder_for_name(method.data());
  if (type == nullptr || member.length < head.size()) return false;
  packed_feed feed{file, data_at, member.packed};
  std::unique_ptr<LHADecoder, decoder_closer> decoder(
      lha_decoder_new(type, feed_packed, &feed, static_cast<std::size_t>(member.length)));
  if (!decoder) return false;
  std::size_t got = 0;
  while (got < head.size()) {
    const std::size_t more = lha_decoder_read(decoder.get(), head.data() + got, head.size() - got);
    if (more == 0) break;
    got += more;
  }
  return got == head.size();
}

// MacLHA keeps a Mac file as MacBinary: a 128-byte header, the data fork
// and the resource fork, each padded to 128 bytes. A head whose forks do
// not fill the stream exactly is the file's own data.
macbinary_forks macbinary_in(std::FILE* file, std::uint64_t data_at, const mac_member& member) {
  std::array<std::uint8_t, macbinary_block> head{};
  if (!decode_head(file, data_at, member, head)) return {};
  if (head[0] != 0 || head[1] == 0 || head[1] > 63 || head[74] != 0 || head[82] != 0) return {};
  const std::uint64_t data = big_endian_32(&head[83]);
  const std::uint64_t resource = big_endian_32(&head[87]);
  const auto padded = [](std::uint64_t size) { return (size + macbinary_block - 1) / macbinary_block * macbinary_block; };
  if (macbinary_block + padded(data) + padded(resource) != member.length) return {};
  return {true, data, resource};
}

std::string stored_name(const LHAFileHeader& header) {
  std::string name = header.path != nullptr ? header.path : "";
  if (header.filename != nullptr) name += header.filename;
  return name.empty() ? std::string("(unnamed)") : name;
}

bool method_known(const LHAFileHeader& header) {
  std::array<char, sizeof header.compress_method> method{};
  for (std::size_t i = 0; i + 1 < method.size(); ++i) method[i] = header.compress_method[i];
  return lha_decoder_for_name(method.data()) != nullptr;
}

// Streams the member's decoded bytes to the writer; true only when all
// of its declared length came out and the CRC-16 agrees.
struct member_outcome {
  bool complete = false;
  const char* reason = nullptr;
  bool refused = false;  // by the writer: no other reader would do better
};

member_outcome copy_member(LHAReader* reader, const LHAFileHeader& header, entry_writer& writer) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  std::uint64_t total = 0;
  std::uint16_t crc = 0;
  for (;;) {
    const std::size_t got = lha_reader_read(reader, buffer.data(), buffer.size());
    if (got == 0) break;
    crc = lha_crc16(crc, buffer.data(), got);
    total += got;
    if (!writer.write(buffer.data(), got)) return {false, "write refused", true};
  }
  if (total != header.length) return {false, total < header.length ? "damaged or truncated data" : "damaged data", false};
  if (crc != header.crc) return {false, "CRC error (damaged data)", false};
  return {true, nullptr, false};
}

void unpack_member(unpack_dest& dest, LHAReader* reader, const LHAFileHeader& header) {
  const std::string name = stored_name(header);
  if (header.symlink_target != nullptr) {
    write_link_as_file(dest, name, header.symlink_target);
    return;
  }
  if (std::string_view(header.compress_method, 5) == LHA_COMPRESS_TYPE_DIR) return;
  if (!method_known(header)) {
    dest.not_read(name, "unsupported method " + std::string(header.compress_method, 5));
    return;
  }
  auto writer = dest.begin(name, header.length, std::string_view(header.compress_method, 5));
  if (!writer) return;
  const member_outcome outcome = copy_member(reader, header, *writer);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), outcome.complete)) return;
  if (limit) dest.limit_reached(name, "larger than the unpack limit");
  else if (outcome.refused) dest.not_unpacked(name, outcome.reason);
  else dest.not_read(name, outcome.reason != nullptr ? outcome.reason : "not unpacked");
}

}  // namespace

std::uint16_t lha_crc16(std::uint16_t crc, const std::uint8_t* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>(crc ^ data[i]);
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<std::uint16_t>((crc & 1U) ? (crc >> 1) ^ 0xA001U : crc >> 1);
  }
  return crc;
}

void unpack_lzh(unpack_dest& dest, std::FILE* file, std::uint64_t offset) {
  std::optional<lha_session> session = open_lha(file, offset);
  if (!session) return dest.not_unpacked("(archive)", "cannot read the archive");
  std::size_t members = 0;
  std::uint64_t end = 0;
  while (const LHAFileHeader* header = lha_reader_next_file(session->reader.get())) {
    ++members;
    end = member_end(end, *header);
    unpack_member(dest, session->reader.get(), *header);
    if (dest.over_limit()) return;
  }
  // No directory to judge another reader by: nothing is held back.
  if (members == 0) return dest.not_unpacked("(archive)", "no LZH header could be read");
  // liblhasa ends its walk at a header it cannot read as it does at the end.
  if (how_it_ends(file, offset, end) == archive_end::damaged_header)
    dest.not_read("(archive)", "a damaged header at byte " + std::to_string(offset + end) +
                                   ": the members from there on could not be read");
}

std::optional<std::vector<listed_member>> lzh_directory(std::FILE* file, std::uint64_t offset) {
  std::optional<lha_session> session = open_lha(file, offset);
  if (!session) return std::nullopt;
  std::vector<listed_member> members;
  std::vector<mac_member> mac;
  std::uint64_t end = 0;
  while (const LHAFileHeader* header = lha_reader_next_file(session->reader.get())) {
    const std::uint64_t start = end;
    end = member_end(start, *header);
    if (header->symlink_target != nullptr) {
      members.push_back({stored_name(*header), std::strlen(header->symlink_target), true, true});
      continue;
    }
    if (std::string_view(header->compress_method, 5) == LHA_COMPRESS_TYPE_DIR) continue;
    members.push_back({stored_name(*header), header->length, true, true});
    if (header->os_type == LHA_OS_TYPE_MACOS)
      mac.push_back(mac_member_of(members.size() - 1, data_start(start, *header), *header));
  }
  session.reset();
  if (how_it_ends(file, offset, end) != archive_end::clean) return std::nullopt;
  for (const auto& member : mac) {
    // The headers' walk is over: the file can be read at other offsets now.
    const macbinary_forks forks = macbinary_in(file, offset + member.data_at, member);
    if (!forks.found) continue;
    members[member.index].size = forks.data;
    // Where a resource fork goes, the readers each have their own way.
    if (forks.resource != 0) members.push_back({members[member.index].name + " (resource fork)", 0, false, false});
  }
  return members;
}

}  // namespace krondell

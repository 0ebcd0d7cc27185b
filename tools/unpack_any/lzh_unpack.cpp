#include "lzh_unpack.h"

#include <lhasa.h>

#include <array>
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
    if (!writer.write(buffer.data(), got)) return {false, "write refused"};
  }
  if (total != header.length) return {false, total < header.length ? "damaged or truncated data" : "damaged data"};
  if (crc != header.crc) return {false, "CRC error (damaged data)"};
  return {true, nullptr};
}

void unpack_member(unpack_dest& dest, LHAReader* reader, const LHAFileHeader& header) {
  const std::string name = stored_name(header);
  if (header.symlink_target != nullptr) {
    write_link_as_file(dest, name, header.symlink_target);
    return;
  }
  if (std::string_view(header.compress_method, 5) == LHA_COMPRESS_TYPE_DIR) return;
  if (!method_known(header)) {
    dest.not_unpacked(name, "unsupported method " + std::string(header.compress_method, 5));
    return;
  }
  auto writer = dest.begin(name, header.length, std::string_view(header.compress_method, 5));
  if (!writer) return;
  const member_outcome outcome = copy_member(reader, header, *writer);
  const bool limit = writer->limit_hit();
  if (dest.finish(std::move(writer), outcome.complete)) return;
  if (limit) dest.limit_reached(name, "larger than the unpack limit");
  else dest.not_unpacked(name, outcome.reason != nullptr ? outcome.reason : "not unpacked");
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
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<long>::max()) ||
      std::fseek(file, static_cast<long>(offset), SEEK_SET) != 0) {
    dest.not_unpacked("(archive)", "cannot read the archive");
    return;
  }
  std::unique_ptr<LHAInputStream, stream_closer> stream(lha_input_stream_new(&file_stream_type, file));
  if (!stream) return dest.not_unpacked("(archive)", "cannot read the archive");
  std::unique_ptr<LHAReader, reader_closer> reader(lha_reader_new(stream.get()));
  if (!reader) return dest.not_unpacked("(archive)", "cannot read the archive");
  // Folders are only flattened away: never handed back a second time.
  lha_reader_set_dir_policy(reader.get(), LHA_READER_DIR_PLAIN);
  std::size_t members = 0;
  while (const LHAFileHeader* header = lha_reader_next_file(reader.get())) {
    ++members;
    unpack_member(dest, reader.get(), *header);
    if (dest.over_limit()) return;
  }
  if (members == 0) dest.not_unpacked("(archive)", "no LZH header could be read");
}

}  // namespace krondell

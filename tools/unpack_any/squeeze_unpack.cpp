/*
 * Unpacks the one file inside a Squeezed archive by decoding its data twice. The first decode has
 * no output and only yields the size and sum, which are tested against the header before anything
 * is begun in the destination. The second runs the same chain into the destination's writer and
 * must agree with the first. Both seek for themselves, so the file position left by earlier steps
 * doesn't matter to them.
 */
#include "squeeze_unpack.h"

#include <climits>
#include <string>
#include <vector>

#include "arc_stream.h"
#include "archive_kind.h"
#include "file_input.h"

namespace krondell {
namespace {

constexpr std::size_t header_reach = 4 + squeezed_name_max + 1 + 2 + 256 * 4;

// Hands bytes on, keeping their count and their 16-bit sum.
class summing_output : public byte_output {
public:
  explicit summing_output(byte_output* out) : out_(out) {}
  bool write(const std::uint8_t* data, std::size_t size) override {
    // The sum wraps at 16 bits: 0xFFFF plus 2 gives 1.
    for (std::size_t i = 0; i < size; ++i) sum_ = static_cast<std::uint16_t>(sum_ + data[i]);
    count_ += size;
    return out_ == nullptr || out_->write(data, size);
  }
  std::uint16_t sum() const { return sum_; }
  std::uint64_t count() const { return count_; }

private:
  byte_output* out_;
  std::uint16_t sum_ = 0;
  std::uint64_t count_ = 0;
};

// The defaults describe a failure, so a decode that can't even start is returned as not well
// formed.
struct decoded {
  bool well_formed = false;
  bool ended = false;  // the end code was reached
  bool truncated = false;
  bool refused = false;  // the output took no more (a limit)
  bool over_cap = false;
  std::uint64_t size = 0;
  std::uint16_t sum = 0;
};

// One decode of the data from `data_at` on, at most `cap` bytes out.
decoded decode(std::FILE* file, std::uint64_t data_at, std::uint64_t data_size, std::uint64_t cap, byte_output* out) {
  decoded result;
  if (data_at > static_cast<std::uint64_t>(LONG_MAX) || std::fseek(file, static_cast<long>(data_at), SEEK_SET) != 0)
    return result;
  file_input input(file);
  arc_input buffered(input);
  entry_source source(buffered, data_size);
  summing_output summing(out);
  entry_sink sink(summing, cap);
  result.well_formed = arc_unsqueeze(source, sink, &result.ended);
  // Flushed before the results are read, as size and sum count only what the sink has passed on.
  sink.flush();
  result.refused = sink.refused();
  result.over_cap = sink.overflow();
  result.truncated = source.truncated();
  result.size = summing.count();
  result.sum = summing.sum();
  return result;
}

}  // namespace

void unpack_squeezed(unpack_dest& dest, std::FILE* file) {
  std::vector<std::uint8_t> head(header_reach);
  if (std::fseek(file, 0, SEEK_SET) != 0) return dest.not_unpacked("(archive)", "cannot read the archive");
  // Cut to the bytes really read, so that a short file isn't parsed with trailing zeros.
  head.resize(std::fread(head.data(), 1, head.size(), file));
  squeezed_header header;
  if (!read_squeezed_header(head, header)) return dest.not_unpacked("(archive)", "not a Squeezed file");
  const std::string name(header.name);
  if (std::fseek(file, 0, SEEK_END) != 0) return dest.not_unpacked(name, "cannot read the archive");
  const long end = std::ftell(file);
  const std::uint64_t size = end > 0 ? static_cast<std::uint64_t>(end) : 0;
  const std::uint64_t data_at = header.tree_at;
  const unpack_limits limits = limits_from_environment();
  // No size is stated: a first decode counts the bytes (stopping one past
  // the limit) and checks the sum, the second writes them.
  const decoded counted = decode(file, data_at, size - data_at, limits.max_entry_bytes + 1, nullptr);
  // Tested first: a decode stopped by the cap may lack its end code too, and would be reported as
  // damaged or truncated.
  if (counted.over_cap) return dest.limit_reached(name, "larger than the unpack limit");
  // Two zero bytes and nothing after them, as with the tree at 20 in a 22-byte file: no end code
  // is demanded then, but the checksum still has to match.
  const bool empty = head[header.tree_at] == 0 && head[header.tree_at + 1] == 0 && size == data_at + 2;
  if (!counted.well_formed) return dest.not_unpacked(name, "damaged data");
  if (!counted.ended && !empty) return dest.not_unpacked(name, "truncated data (no end code)");
  if (counted.sum != header.checksum) return dest.not_unpacked(name, "checksum error (damaged data)");
  auto writer = dest.begin(name, counted.size, "squeezed");
  if (!writer) return;
  // Capped at the size given to begin, so a file that changed meanwhile can't write more than
  // that.
  const decoded written = decode(file, data_at, size - data_at, counted.size, writer.get());
  // Read now, because finish takes the writer away.
  const bool limit = writer->limit_hit();
  const bool same = written.well_formed && written.size == counted.size && written.sum == counted.sum;
  if (dest.finish(std::move(writer), same)) return;
  if (limit) return dest.limit_reached(name, "larger than the unpack limit");
  dest.not_unpacked(name, "changed between two reads");
}

}  // namespace krondell

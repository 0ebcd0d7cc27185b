// A Squeezed file: its header read, its data decoded by ARC's unsqueeze as
// UNPACK decodes it (output capped at 64 KiB), the header's name within it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "arc_stream.h"
#include "archive_kind.h"
#include "fuzz_io.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  squeezed_header header;
  if (!read_squeezed_header(std::span(data, size), header)) return 0;
  fuzz::require(header.name.size() >= 1 && header.name.size() <= squeezed_name_max + 1);
  fuzz::require(header.tree_at + 2 <= size);
  fuzz::require(reinterpret_cast<const std::uint8_t*>(header.name.data()) == data + 4);
  fuzz::memory_input in(data + header.tree_at, size - header.tree_at, 7);
  arc_input buffered(in);
  entry_source source(buffered, size - header.tree_at);
  constexpr std::uint64_t cap = 1U << 16;
  fuzz::capped_output out(cap + 1);
  entry_sink sink(out, cap);
  bool ended = false;
  arc_unsqueeze(source, sink, &ended);
  sink.flush();
  fuzz::require(out.written() <= cap);
  return 0;
}

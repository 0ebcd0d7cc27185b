// ZOO method 2 (lh5) through liblhasa's decoder.
#include <lha_decoder.h>

#include <memory>

#include "zoo_decode.h"

namespace krondell {
namespace {

std::size_t read_for_lhasa(void* buffer, std::size_t size, void* source) {
  return static_cast<entry_source*>(source)->read(static_cast<std::uint8_t*>(buffer), size);
}

struct lhasa_decoder_free {
  void operator()(LHADecoder* decoder) const { lha_decoder_free(decoder); }
};

}  // namespace

bool zoo_lh5_available() { return true; }

// Zoo's lh5 is LHA's -lh5- with a block of length 0 at the end. liblhasa
// stops at the length it is given, so it is asked for one byte more than
// the header states: a stream that holds more than that (which Zoo would
// write out, up to its end block) overflows the sink and reads as corrupt.
bool zoo_unlh5(entry_source& in, entry_sink& out) {
  static char method_name[] = "-lh5-";
  LHADecoderType* type = lha_decoder_for_name(method_name);
  if (type == nullptr) return false;
  const std::size_t probe_length = static_cast<std::size_t>(out.room()) + 1;
  std::unique_ptr<LHADecoder, lhasa_decoder_free> decoder(lha_decoder_new(type, read_for_lhasa, &in, probe_length));
  if (!decoder) return false;
  std::uint8_t block[4096];
  for (;;) {
    const std::size_t n = lha_decoder_read(decoder.get(), block, sizeof block);
    if (n == 0 || n > sizeof block) return true;
    if (!out.write(block, n)) return true;
  }
}

}  // namespace krondell

// Pull and push byte streams shared by the archive decoders.
//
// Decoders read compressed bytes from a byte_input and hand decoded bytes to
// a byte_output. Neither side buffers a whole entry, so memory stays bounded
// whatever an archive declares.
#pragma once

#include <cstddef>
#include <cstdint>

namespace krondell {

/// A source of bytes. read() returns how many bytes it stored (0 at the end
/// of the data or on a read error; the two are told apart by failed()).
class byte_input {
public:
  virtual ~byte_input() = default;
  virtual std::size_t read(std::uint8_t* buffer, std::size_t size) = 0;
  virtual bool failed() const { return false; }
};

/// A sink of bytes. write() returns false when the sink refuses more (a size
/// limit or a write error); the decoder then stops at once.
class byte_output {
public:
  virtual ~byte_output() = default;
  virtual bool write(const std::uint8_t* data, std::size_t size) = 0;
};

/// How a decoder ended.
enum class decode_status {
  ok,           ///< all bytes decoded, sizes and checks agree
  corrupt,      ///< the compressed data is malformed
  truncated,    ///< the input ended before the entry did
  bad_crc,      ///< decoded, but the check value does not match
  unsupported,  ///< a method or variant this decoder does not handle
  stopped,      ///< the output refused more bytes
};

}  // namespace krondell

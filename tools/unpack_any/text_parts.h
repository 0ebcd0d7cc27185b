// Files carried inside text: uuencoded and xxencoded "begin" blocks, GNU
// uuencode's base64 form ("begin-base64"), and MIME parts whose transfer
// encoding is base64, wherever they stand in the text (after a line of
// words, after mail headers, one after another).
//
// One pass over the text finds them, line by line, each line bounded, and
// decodes them into a counter as it goes, so a part is known with its size
// before anything is written; decode_text_part() then reads that part's
// lines alone again. A "begin" line or a MIME header counts only when the
// line after it is data of its encoding: a text that merely mentions
// "begin 644 NAME" holds no part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_stream.h"
#include "random_source.h"

namespace krondell {

enum class text_encoding { uuencode, xxencode, base64 };

/// One encoded file in a text.
struct text_part {
  text_encoding encoding = text_encoding::uuencode;
  bool mime = false;             // a MIME part's body, not a "begin" block
  std::string name;              // as the text names it (cut at text_name_max); empty when it names none
  std::uint64_t line = 0;        // 1-based: its "begin" line, or a MIME body's first line
  std::uint64_t data_start = 0;  // offset of its first data line
  std::uint64_t data_end = 0;    // offset past its last data line
  std::uint64_t size = 0;        // decoded bytes
  bool ended = true;             // closed as its form says ("end", "===="; base64 whole to its last quantum)
};

struct text_parts_found {
  std::vector<text_part> parts;
  bool cut = false;  // more parts than asked for: the rest were not looked for
};

/// Longer lines hold no encoded data (the encoders write 61 to 77 bytes).
inline constexpr std::size_t text_line_max = 1024;
inline constexpr std::size_t text_name_max = 255;
inline constexpr std::size_t text_parts_max = 10000;

/// The parts of a text, in order, at most `max_parts` of them.
text_parts_found find_text_parts(random_source& text, std::size_t max_parts = text_parts_max);

/// Streams one part's decoded bytes to out: ok when exactly part.size came
/// out; corrupt when the lines are no longer what find_text_parts read.
decode_status decode_text_part(random_source& text, const text_part& part, byte_output& out);

/// "uuencoded", "xxencoded", "base64", "MIME base64": how the part is
/// named in the origin record.
std::string_view text_encoding_name(const text_part& part);

}  // namespace krondell

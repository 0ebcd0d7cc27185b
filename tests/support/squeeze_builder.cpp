/*
 * Builds a squeezed file in memory: runs_of turns the data into symbols, build lays a tree over
 * the distinct ones and notes each one's path, and squeezed writes the header, the nodes and then
 * the path of each symbol in turn. The end code is part of the stream and so gets a leaf of its
 * own; no length is stored, so it alone tells a reader where to stop. The checksum covers the data
 * as given, before the run-length stage.
 */
#include "support/squeeze_builder.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace krondell::test {
namespace {

constexpr unsigned end_code = 256;
constexpr unsigned char marker = 0x90;

// ARC's and SQ's run-length stage: 0x90 n repeats the byte before it until
// it stands n times; 0x90 itself is 0x90 0.
std::vector<unsigned> runs_of(std::string_view data) {
  std::vector<unsigned> out;
  for (std::size_t at = 0; at < data.size();) {
    const auto byte = static_cast<unsigned char>(data[at]);
    // The count must fit in one byte: 300 equal bytes become a run of 255 and one of 45.
    std::size_t run = 1;
    while (at + run < data.size() && run < 255 && static_cast<unsigned char>(data[at + run]) == byte) ++run;
    out.push_back(byte);
    if (byte == marker) out.push_back(0);
    // Five 'a' become 'a', 0x90, 5, while three stay as they are. The marker is never run-coded:
    // each 0x90 gives its own pair.
    if (byte != marker && run >= 4) {
      out.push_back(marker);
      out.push_back(static_cast<unsigned>(run));
      at += run;
      continue;
    }
    ++at;
  }
  out.push_back(end_code);
  return out;
}

struct tree {
  std::vector<std::array<std::int16_t, 2>> nodes;
  std::array<std::string, end_code + 1> codes;  // '0' / '1' from the root
};

// Builds the subtree over symbols[from, to): a leaf is -(value + 1).
std::int16_t build(tree& t, const std::vector<unsigned>& symbols, std::size_t from, std::size_t to,
                   const std::string& path) {
  // The + 1 keeps symbol 0 (-1) apart from node index 0; the end code becomes -257.
  if (to - from == 1) {
    t.codes[symbols[from]] = path;
    return static_cast<std::int16_t>(-static_cast<int>(symbols[from]) - 1);
  }
  // The slot is taken before the children, which makes the root node 0. It is filled through the
  // index, as the recursion may move the vector.
  const auto index = static_cast<std::int16_t>(t.nodes.size());
  t.nodes.push_back({0, 0});
  const std::size_t middle = from + (to - from) / 2;
  const std::int16_t left = build(t, symbols, from, middle, path + "0");
  const std::int16_t right = build(t, symbols, middle, to, path + "1");
  t.nodes[static_cast<std::size_t>(index)] = {left, right};
  return index;
}

void put16(std::string& out, unsigned value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8 & 0xff));
}

}  // namespace

unsigned squeeze_checksum(std::string_view data) {
  unsigned sum = 0;
  for (const char ch : data) sum = (sum + static_cast<unsigned char>(ch)) & 0xffffU;
  return sum;
}

std::string squeezed(std::string_view name, std::string_view data) {
  const std::vector<unsigned> stream = runs_of(data);
  std::vector<unsigned> symbols(stream);
  std::sort(symbols.begin(), symbols.end());
  symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
  tree t;
  // Empty data leaves just the end code, and a lone leaf would make no node. With 0 added in
  // front, the end code's path is "1".
  if (symbols.size() == 1) symbols.insert(symbols.begin(), 0);  // a tree needs two leaves
  build(t, symbols, 0, symbols.size(), "");
  std::string out("\x76\xff", 2);
  put16(out, squeeze_checksum(data));
  out.append(name);
  out.push_back('\0');
  put16(out, static_cast<unsigned>(t.nodes.size()));
  for (const auto& node : t.nodes) {
    put16(out, static_cast<std::uint16_t>(node[0]));
    put16(out, static_cast<std::uint16_t>(node[1]));
  }
  // Codes packed low bit first.
  unsigned byte = 0;
  int bits = 0;
  for (const unsigned symbol : stream) {
    for (const char bit : t.codes[symbol]) {
      // Paths "10" and "11" in a row set bits 0, 2 and 3, giving 0x0D.
      if (bit == '1') byte |= 1U << bits;
      if (++bits == 8) {
        out.push_back(static_cast<char>(byte));
        byte = 0;
        bits = 0;
      }
    }
  }
  if (bits > 0) out.push_back(static_cast<char>(byte));
  return out;
}

}  // namespace krondell::test

// How the checker and UNPACK tell programs from self-extractors over an
// upload area of generated programs: how many each takes for a
// self-extractor, whether they ever differ, how many ARJ main header
// searches gave up (a program that merely holds ARJ's id bytes, packed
// close), and the time per program.
//
//   stub_kinds_bench [PROGRAMS [SEED]]     (default 2,000 programs, seed 1)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <string>

#include "archive_kind.h"
#include "arj_reader.h"
#include "kinds_table.h"

namespace krondell {
namespace {

using clock_type = std::chrono::steady_clock;

// "MZ" and random bytes, 16 KiB to a whole head; one program in eight
// carries a run of ARJ ids with the largest header size, as a table of
// them in a program's data would.
std::string generated_program(std::mt19937& random) {
  std::string program(16384 + random() % (self_extractor_reach - 16384), '\0');
  for (char& byte : program) byte = static_cast<char>(random());
  program.replace(0, 2, "MZ");
  if (random() % 8 == 0) {
    const std::size_t start = 64 + random() % (program.size() / 2);
    for (std::size_t at = start; at + 4 <= program.size() && at < start + 200000; at += 4 + random() % 8)
      program.replace(at, 4, "\x60\xea\x28\x0a", 4);
  }
  return program;
}

struct tally {
  long programs = 0;
  long checker_self_extractors = 0;
  long unpack_self_extractors = 0;
  long disagreements = 0;
  long searches_given_up = 0;
};

void count(tally& counts, const kinds_table& table, const std::string& program) {
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(program.data()), program.size());
  const kind_rule* checker = kind_behind_stub(table, program);
  const found_archive unpack = find_self_extractor_archive(bytes);
  std::uint64_t offset = 0;
  ++counts.programs;
  counts.checker_self_extractors += checker != nullptr ? 1 : 0;
  counts.unpack_self_extractors += unpack.kind != archive_kind::unknown ? 1 : 0;
  counts.disagreements += (checker == nullptr) != (unpack.kind == archive_kind::unknown) ? 1 : 0;
  counts.searches_given_up += find_arj_main_header(bytes, offset) == arj_header_status::corrupt ? 1 : 0;
}

int run(long programs, unsigned seed) {
  const kinds_table table = default_kinds();
  std::mt19937 random(seed);
  tally counts;
  const auto start = clock_type::now();
  for (long i = 0; i < programs; ++i) count(counts, table, generated_program(random));
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();
  const double share = 100.0 / static_cast<double>(counts.programs);
  std::printf("programs                          %ld\n", counts.programs);
  std::printf("self-extractors to the checker    %ld (%.2f %%)\n", counts.checker_self_extractors,
              static_cast<double>(counts.checker_self_extractors) * share);
  std::printf("self-extractors to UNPACK         %ld (%.2f %%)\n", counts.unpack_self_extractors,
              static_cast<double>(counts.unpack_self_extractors) * share);
  std::printf("programs the two differ on        %ld\n", counts.disagreements);
  std::printf("ARJ header searches given up      %ld (%.2f %%)\n", counts.searches_given_up,
              static_cast<double>(counts.searches_given_up) * share);
  std::printf("time per program                  %.2f ms\n", seconds * 1000.0 / static_cast<double>(programs));
  return 0;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  const long programs = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 2000;
  const unsigned seed = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 1U;
  if (programs <= 0) {
    std::fprintf(stderr, "usage: stub_kinds_bench [PROGRAMS [SEED]]\n");
    return 2;
  }
  return krondell::run(programs, seed);
}

// Times the platform layer over a large folder: a full Find First / Find
// Next listing (first read and cached), and look-ups of every name by path.
//
//   platform_bench DOS-FOLDER     e.g. C:\FILES, with KRONDELL_DRIVES set
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "dir_search.h"
#include "dos_paths.h"
#include "dos_system.h"

namespace krondell {
namespace {

using clock_type = std::chrono::steady_clock;

double milliseconds_since(clock_type::time_point start) {
  return std::chrono::duration<double, std::milli>(clock_type::now() - start).count();
}

std::vector<std::string> list_folder(dos_system& dos, const std::string& folder) {
  std::vector<std::string> names;
  find_record record;
  // The first nonzero result ends the listing, so an empty folder and a failed search both give
  // back just the names gathered so far.
  for (int found = find_first(dos, record, folder + "\\*.*", 0); found == 0; found = find_next(dos, record))
    names.emplace_back(record.name);
  return names;
}

void report(const char* what, double ms, std::size_t count) {
  // A count of zero prints 0.0 per item instead of dividing by it. Otherwise 10 ms over 4,000
  // items prints as 2.500 us/item.
  std::printf("%-34s %10.2f ms  %8zu items  %8.3f us/item\n", what, ms, count,
              count == 0 ? 0.0 : ms * 1000.0 / static_cast<double>(count));
}

int run(const std::string& folder) {
  // Built before the clock starts, so reading the settings is not timed. The same object serves
  // every step, so a later step can use what an earlier one left in it.
  dos_system dos(dos_settings_from_environment());
  auto start = clock_type::now();
  const std::vector<std::string> names = list_folder(dos, folder);
  report("listing, folder read first", milliseconds_since(start), names.size());
  if (names.empty()) {
    std::fprintf(stderr, "platform_bench: nothing found in %s\n", folder.c_str());
    return 1;
  }

  start = clock_type::now();
  const std::size_t cached = list_folder(dos, folder).size();
  report("listing, folder kept", milliseconds_since(start), cached);

  start = clock_type::now();
  std::size_t found = 0;
  // Hits are counted inside the timed loop. A shortfall goes to stderr only and leaves the exit
  // status at 0.
  for (const auto& name : names) found += file_exists(dos, folder + "\\" + name) ? 1 : 0;
  report("look-ups by DOS name", milliseconds_since(start), names.size());
  if (found != names.size()) std::fprintf(stderr, "platform_bench: %zu of %zu names not found\n", names.size() - found, names.size());

  start = clock_type::now();
  find_record record;
  // The item count here is the names found, not the names tried, so misses raise the time per
  // item.
  std::size_t searched = 0;
  for (const auto& name : names) searched += find_first(dos, record, folder + "\\" + name, 0) == 0 ? 1 : 0;
  report("find_first of each name", milliseconds_since(start), searched);

  start = clock_type::now();
  // Forgetting comes after the clock is restarted, so its own cost is part of this figure.
  dos.listings().forget_all_folders();
  const std::size_t again = list_folder(dos, folder).size();
  report("listing after another program ran", milliseconds_since(start), again);
  return 0;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: platform_bench DOS-FOLDER\n");
    return 2;
  }
  return krondell::run(argv[1]);
}

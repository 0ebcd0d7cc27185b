#include "sysop_log.h"

#include "probes.h"

namespace krondell {
namespace {

constexpr std::string_view rule = "[-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=-=]\n";

}  // namespace

void write_sysop_entry(run_state& state, std::string_view path, bool scan_went_ahead, int scan_status,
                       std::string_view report_path) {
  const int path_length = static_cast<int>(path.size());
  auto log = text_file::open(state.dos, state.sysop_log_path.view(), "a");
  state.dos.out().write("\nUpdating Sysop's Log .....\n");
  if (!log) stop_on_write_error(state, state.sysop_log_path.view());
  log->write("\n\n");
  log->write(rule);
  if (!scan_went_ahead) {
    log->printf(" Krondelle was unable to decompress %.*s\n", path_length, path.data());
  } else if (!is_verdict(scan_status)) {
    // A scan that did not happen is no check: never say "Scanned" for it.
    log->printf("  Krondelle could not scan %.*s (scanner status %d)\n", path_length, path.data(), scan_status);
  } else {
    log->printf("  Krondelle Scanned %.*s,\n", path_length, path.data());
    if (scan_status == 0) {
      log->printf("\t%s\n", "No viruses found");
    } else {
      log->write("  POSSIBLE VIRUS !!\n");
      log->printf("  Check %.*s\n", static_cast<int>(report_path.size()), report_path.data());
    }
  }
  log->write(rule);
  if (!log->close()) stop_on_write_error(state, state.sysop_log_path.view());
}

}  // namespace krondell

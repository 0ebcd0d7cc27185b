#include "run_sequence.h"

#include "probes.h"

namespace krondell {
namespace {

void print_usage(console& out) {
  out.write("\n\n\nMissing Command Line Arguments\n\n");
  out.write("Usage:    Krondell [path1] [path2]\n\n");
  out.write("Check document file for details ...\n");
}

// Copies an argument into a path buffer, or says it is too long and stops.
void copy_argument(run_state& state, path_buffer& buffer, const char* argument) {
  if (buffer.assign(argument)) return;
  state.dos.out().printf("Path too long: %s\n", argument);
  stop_run(state);
}

void validate_scratch_dir(run_state& state, const char* argument) {
  path_buffer work;
  copy_argument(state, work, argument);
  if (check_scratch_dir(state, work) == 0) {
    state.dos.out().printf("Error finding %s\n", work.c_str());
    stop_run(state);
  }
  copy_argument(state, state.scratch_dir, argument);
  state.scratch_validated = true;
}

void test_chain_file(run_state& state, const char* argument) {
  path_buffer work;
  copy_argument(state, work, argument);
  if (!append_checked(state, work, "\\CHAIN.TXT")) stop_run(state);
  if (probe_file(state, work.view()) == 0) {
    state.dos.out().printf("Error finding %s\n", work.c_str());
    stop_run(state);
  }
}

}  // namespace

int run_krondell(run_state& state, int argc, const char* const* argv) {
  if (argc < 3) {
    print_usage(state.dos.out());
    return 0;
  }
  state.dos.set_critical_error_vector([&state](unsigned device_error, unsigned error_code, const void* header) {
    critical_error_hook(state, device_error, error_code, header);
  });
  validate_scratch_dir(state, argv[1]);
  test_chain_file(state, argv[2]);
  path_buffer scratch;
  scratch.assign(state.scratch_dir.view());
  empty_scratch_dir(state, scratch);
  state.scratch_validated = false;
  return 0;
}

}  // namespace krondell

#include "run_sequence.h"

#include "chain_file.h"
#include "dir_list.h"
#include "dos_paths.h"
#include "file_check.h"
#include "next_file.h"
#include "probes.h"
#include "retry_list.h"
#include "scanned_log.h"
#include "title_box.h"
#include "tools.h"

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

// Runs that share the current folder (DIRS.TXT, the temporary files), the
// scratch folder or the SCANNED folder take turns.
void lock_folders(run_state& state, const std::vector<std::string>& folders) {
  const auto say_waiting = [&state] {
    if (state.said_waiting) return;
    state.said_waiting = true;
    state.dos.out().write("Waiting for another check to finish ...\n");
    state.dos.out().flush();
  };
  folder_lock::acquire_all(state.dos, folders, say_waiting, state.locks);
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

void read_chain(run_state& state, const char* argument) {
  path_buffer work;
  copy_argument(state, work, argument);
  if (!append_checked(state, work, "\\CHAIN.TXT")) stop_run(state);
  if (probe_file(state, work.view()) == 0) {
    state.dos.out().printf("Error finding %s\n", work.c_str());
    stop_run(state);
  }
  read_chain_file(state, work.view());
}

void make_scanned_dir(run_state& state) {
  if (!append_checked(state, state.scanned_dir, "SCANNED")) stop_run(state);
  if (probe_entry(state, state.scanned_dir.view()) == 0) create_directory(state.dos, state.scanned_dir.view());
  lock_folders(state, {std::string(state.scanned_dir.view())});
  state.log_path.assign(state.scanned_dir.view());
}

// No log yet: check the first ZIP of the first directory that has one.
void first_run(run_state& state) {
  for (std::size_t slot = 0; slot < dir_slots && !state.dir_table[slot].empty(); ++slot) {
    if (!state.work_path.assign(state.dir_table[slot].view()) || !state.work_path.append("\\*.ZIP")) continue;
    if (probe_file(state, state.work_path.view()) == 0) continue;
    state.work_path.cut_last(5);
    if (!append_checked(state, state.work_path, state.find_record.name)) return;
    state.scanned_log = text_file::open(state.dos, state.log_path.view(), "a");
    if (!state.scanned_log) stop_on_write_error(state, state.log_path.view());
    check_file(state, state.work_path.view(), FileKind::zip);
    if (state.scanned_log) {
      state.scanned_log->close();
      state.scanned_log.reset();
    }
    return;
  }
}

void check_uploads(run_state& state) {
  if (!append_checked(state, state.log_path, "\\KRONDELL.001")) stop_run(state);
  if (probe_file(state, state.log_path.view()) != 0) {
    prune_scanned_log(state);
    prune_retry_list(state);
    find_next_file(state);
  } else {
    first_run(state);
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
  show_title_box(state);
  find_tools(state);
  lock_folders(state, {".", argv[1]});
  validate_scratch_dir(state, argv[1]);
  read_chain(state, argv[2]);
  make_scanned_dir(state);
  load_dir_table(state);
  check_uploads(state);
  path_buffer scratch;
  scratch.assign(state.scratch_dir.view());
  empty_scratch_dir(state, scratch);
  state.scratch_validated = false;
  return 0;
}

}  // namespace krondell

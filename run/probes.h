// Path probes built on the directory search, the critical-error hook and the
// scratch directory.
#pragma once

#include "fixed_string.h"
#include "run_state.h"

namespace krondell {

/// 1 when a normal file matches `path` (wildcards allowed), else 0.
int probe_file(run_state& state, std::string_view path);
/// 1 when a file or directory matches `path`, else 0.
int probe_entry(run_state& state, std::string_view path);

/// 1 when the scratch directory exists and holds no normal file; 0 when it
/// is not found or its drive is not ready; stops the run when it holds a
/// file. Appends to the text in `buffer`.
int check_scratch_dir(run_state& state, path_buffer& buffer);

/// Deletes the normal files of the directory named in `buffer`.
void empty_scratch_dir(run_state& state, path_buffer& buffer);

/// Replaces the "*.*" that ends `buffer` with the name just found. False
/// (and a message) when the path would not fit.
bool take_found_name(run_state& state, path_buffer& buffer);

/// Installed as the critical-error vector: notes a drive that is not ready
/// and fails the interrupted call, never prompting.
void critical_error_hook(run_state& state, unsigned device_error, unsigned error_code, const void* device_header);

/// Appends, or prints that `what` would exceed its buffer and returns false.
bool append_checked(run_state& state, path_buffer& buffer, std::string_view text);

}  // namespace krondell

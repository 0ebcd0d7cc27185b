// Files the tools read and append to by host path, opened so that nothing
// put in a file's place can stall or redirect them: a FIFO or a device is
// refused without being waited on, and a symlink where a report is appended
// is refused rather than followed. Checked on the open handle, so a swap
// after a listing or a look-up changes nothing.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

namespace krondell {

enum class regular_open {
  ok,
  missing,      // nothing at the path
  not_regular,  // a folder, FIFO, device, or a symlink that is not followed
  failed,       // permissions, resources
};

struct stream_closer {
  void operator()(std::FILE* stream) const { std::fclose(stream); }
};
using file_stream = std::unique_ptr<std::FILE, stream_closer>;

/// Opens a regular file for reading bytes ("rb").
file_stream open_regular_for_reading(const std::string& host_path, regular_open& outcome);

/// Opens a regular file for appending bytes ("ab"), making it when missing.
file_stream open_regular_for_appending(const std::string& host_path, regular_open& outcome);

/// The C runtime descriptor under a stream, for libraries that scan an open
/// file by descriptor (libclamav).
int stream_descriptor(std::FILE* stream);

}  // namespace krondell

#include "regular_file.h"

#include "host.h"

namespace krondell {
namespace {

regular_open outcome_of(host::open_failure why) {
  switch (why) {
    case host::open_failure::none: return regular_open::ok;
    case host::open_failure::missing: return regular_open::missing;
    case host::open_failure::not_regular: return regular_open::not_regular;
    case host::open_failure::failed: break;
  }
  return regular_open::failed;
}

file_stream open_stream(const std::string& host_path, host::open_kind kind, const char* mode, regular_open& outcome) {
  host::open_failure why = host::open_failure::none;
  const auto file = host::open_file(host_path, kind, why);
  outcome = outcome_of(why);
  if (!file) return nullptr;
  file_stream stream(host::stream_of(*file, mode));
  if (!stream) outcome = regular_open::failed;
  return stream;
}

}  // namespace

file_stream open_regular_for_reading(const std::string& host_path, regular_open& outcome) {
  return open_stream(host_path, host::open_kind::read, "rb", outcome);
}

file_stream open_regular_for_appending(const std::string& host_path, regular_open& outcome) {
  return open_stream(host_path, host::open_kind::append_regular, "ab", outcome);
}

int stream_descriptor(std::FILE* stream) {
  return host::stream_descriptor(stream);
}

}  // namespace krondell

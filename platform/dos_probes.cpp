/*
 * Looks a path up through find_first while a temporary critical-error hook listens, so a drive
 * failure met on the way lands in that lookup's own result. Setting a hook replaces the one before
 * it, which is why the watch must be in place before the search starts.
 */
#include "dos_probes.h"

#include "dos_system.h"

namespace krondell {
namespace {

// Notes the critical errors raised while it lives, then puts the run's
// vector back.
class critical_watch {
public:
  explicit critical_watch(dos_system& dos) : dos_(dos) {
    dos_.drives().set_critical_error_vector([this](unsigned, unsigned error_code, const void*) {
      result_.critical_error = true;
      // Only the low byte holds the code; another error leaves drive_not_ready false.
      if ((error_code & 0xFFu) == critical::drive_not_ready) result_.drive_not_ready = true;
    });
  }
  // The hook captures this object, so it must be replaced before the object is gone.
  ~critical_watch() { install_fail_without_prompting(dos_); }
  critical_watch(const critical_watch&) = delete;
  critical_watch& operator=(const critical_watch&) = delete;

  probe_result finish(bool found) {
    result_.found = found;
    return result_;
  }

private:
  dos_system& dos_;
  probe_result result_;
};

probe_result probe(dos_system& dos, std::string_view path, std::uint8_t attributes, find_record& record) {
  critical_watch watch(dos);
  const bool found = find_first(dos, record, path, attributes) == 0;
  return watch.finish(found);
}

}  // namespace

probe_result probe_file(dos_system& dos, std::string_view path, find_record& record) {
  return probe(dos, path, 0x00, record);
}

probe_result probe_file(dos_system& dos, std::string_view path) {
  find_record record;
  return probe(dos, path, 0x00, record);
}

probe_result probe_entry(dos_system& dos, std::string_view path) {
  find_record record;
  // 0x10 is the DOS directory attribute, which lets folders match too.
  return probe(dos, path, 0x10, record);
}

void install_fail_without_prompting(dos_system& dos) {
  dos.drives().set_critical_error_vector([](unsigned, unsigned, const void*) {});
}

}  // namespace krondell

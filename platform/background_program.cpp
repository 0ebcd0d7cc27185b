#include "background_program.h"

#include "host.h"
#include "new_file.h"

namespace krondell {
namespace {

// A daemon that has not ended this long after it was asked to is killed.
constexpr int stop_grace_ms = 5000;

}  // namespace

std::unique_ptr<background_program> background_program::start(const std::string& host_path,
                                                               const std::vector<std::string>& arguments,
                                                               const std::vector<std::string>& environment,
                                                               const std::string& log_path, std::string& error) {
  if (!available()) {
    error = "not available on this host";
    return nullptr;
  }
  std::int64_t id = 0;
  switch (host::start_program(host_path, arguments, environment, log_path, id)) {
    case host::spawn_outcome::exited: return std::make_unique<background_program>(id);
    case host::spawn_outcome::not_found: error = host_path + " was not found"; break;
    case host::spawn_outcome::signalled:
    case host::spawn_outcome::not_started: error = host_path + " could not be started"; break;
  }
  return nullptr;
}

bool background_program::available() { return host::background_programs_available(); }

background_program::~background_program() { stop(); }

bool background_program::running() const { return !stopped_ && host::program_running(id_); }

void background_program::stop() {
  if (stopped_) return;
  stopped_ = true;
  host::stop_program(id_, stop_grace_ms);
}

std::unique_ptr<temporary_folder> temporary_folder::make(const std::string& prefix) {
  std::optional<std::string> path = host::make_temp_folder(prefix);
  if (!path) return nullptr;
  return std::make_unique<temporary_folder>(std::move(*path));
}

temporary_folder::~temporary_folder() { host::remove_tree(path_); }

bool temporary_folder::make_folder(const std::string& name) const { return host::make_folder(inside(name)); }

bool temporary_folder::link_or_copy(const std::string& target, const std::string& name) const {
  return host::link_file(target, inside(name)) || host::copy_file(target, inside(name));
}

bool temporary_folder::write_text(const std::string& name, const std::string& text) const {
  std::unique_ptr<new_file> file = new_file::create_host(inside(name));
  if (!file) return false;
  if (!file->write(text.data(), text.size())) {
    file->discard();
    return false;
  }
  return file->close();
}

void pause_for(std::chrono::milliseconds step) { host::pause_ms(static_cast<int>(step.count())); }


}  // namespace krondell

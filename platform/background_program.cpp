#include "background_program.h"

#include "host.h"
#include "new_file.h"
#include "run_mark.h"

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

namespace {

constexpr const char* owner_name = "OWNER.TXT";

// "host\nid\nstart\n", as the scratch folder's mark names a run.
std::string owner_text(const process_identity& owner) {
  return owner.host + "\n" + std::to_string(owner.id) + "\n" + owner.start + "\n";
}

std::optional<process_identity> owner_in(const std::string& folder) {
  const auto file = host::open_file(host::join_path(folder, owner_name), host::open_kind::read);
  if (!file) return std::nullopt;
  char bytes[max_run_mark_size];
  const long got = host::read_file(*file, bytes, sizeof bytes);
  host::close_file(*file);
  if (got <= 0) return std::nullopt;
  const std::string text(bytes, static_cast<std::size_t>(got));
  const std::size_t first = text.find('\n');
  const std::size_t second = first == std::string::npos ? first : text.find('\n', first + 1);
  if (second == std::string::npos || text.back() != '\n') return std::nullopt;
  process_identity owner;
  owner.host = text.substr(0, first);
  const std::string id = text.substr(first + 1, second - first - 1);
  if (id.empty() || id.size() > 18 || id.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  owner.id = std::stoll(id);
  owner.start = text.substr(second + 1, text.size() - second - 2);
  return owner;
}

}  // namespace

std::unique_ptr<temporary_folder> temporary_folder::make_owned(const std::string& prefix) {
  std::unique_ptr<temporary_folder> folder = make(prefix);
  if (folder && !folder->write_text(owner_name, owner_text(this_process()))) folder.reset();
  return folder;
}

std::size_t temporary_folder::remove_abandoned(const std::string& prefix) const {
  const std::string parent = host::parent_folder(path_);
  std::vector<host::entry_info> entries;
  if (host::list_folder(parent, entries) != host::access::ok) return 0;
  const std::string here = this_process().host;
  std::size_t removed = 0;
  for (const host::entry_info& entry : entries) {
    if (entry.type != host::entry_type::directory || entry.name.rfind(prefix, 0) != 0) continue;
    const std::string folder = host::join_path(parent, entry.name);
    if (folder == path_) continue;
    const std::optional<process_identity> owner = owner_in(folder);
    if (!owner || owner->host != here || presence_on_this_host(*owner) != process_presence::gone) continue;
    if (host::remove_tree(folder)) ++removed;
  }
  return removed;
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

#include "dir_list.h"

#include "dos_probes.h"
#include "dos_system.h"
#include "text_file.h"

namespace krondell {
namespace {

constexpr std::string_view dirs_file = "DIRS.TXT";

dir_line_fate probe_fate(dos_system& dos, std::string_view dir) {
  const probe_result probed = probe_entry(dos, dir);
  if (probed.found) return dir_line_fate::accepted;
  return probed.critical_error ? dir_line_fate::kept : dir_line_fate::dropped;
}

step_status rewrite_dirs_file(dos_system& dos, const std::string& text) {
  auto replacement = file_replacement::begin(dos, dirs_file);
  if (!replacement) return stop_for(stop_reason::write_failed, std::string(dirs_file));
  replacement->write(text);
  if (replacement->commit() == file_replacement::outcome::failed)
    return stop_for(stop_reason::write_failed, std::string(dirs_file));
  return {};
}

}  // namespace

dir_table_plan plan_dir_table(std::string_view text, const std::function<dir_line_fate(std::string_view)>& fate) {
  dir_table_plan plan;
  std::size_t at = 0;
  std::string piece;
  bool ended = false;  // by an empty line or the end, not by the limit
  while (plan.dirs.size() < max_watched_dirs) {
    if (!next_piece(text, at, piece)) {
      ended = true;
      break;
    }
    if (piece.front() == '\n') {
      plan.rewritten += "\n";
      ended = true;
      break;
    }
    const std::string_view entry = without_newline(piece);
    switch (fate(entry)) {
      case dir_line_fate::accepted:
        plan.dirs.push_back(dos_upper_text(entry));
        plan.rewritten += plan.dirs.back() + "\n";
        break;
      case dir_line_fate::kept: plan.rewritten += std::string(entry) + "\n"; break;
      case dir_line_fate::dropped: break;
    }
  }
  plan.rewritten += text.substr(at);
  // What the list holds past the limit, up to its empty line.
  for (std::size_t beyond = at; !ended && next_piece(text, beyond, piece) && piece.front() != '\n';)
    plan.beyond_limit.push_back(dos_upper_text(without_newline(piece)));
  return plan;
}

step_result<dir_list> load_dir_table(dos_system& dos) {
  dos.out().write_open("Reading directories ...");
  auto file = text_file::open(dos, dirs_file, "r");
  if (!file) return stop_for(stop_reason::no_dirs_file);
  const std::string text = read_rest(*file);
  file->close();
  dir_table_plan plan = plan_dir_table(text, [&dos](std::string_view dir) { return probe_fate(dos, dir); });
  if (plan.dirs.empty()) return stop_for(stop_reason::no_dirs);
  if (step_status failed = rewrite_dirs_file(dos, plan.rewritten)) return *failed;
  if (!plan.beyond_limit.empty())
    dos.out().printf("\nDIRS.TXT: %zu folders past the first %zu are not watched\n", plan.beyond_limit.size(),
                     max_watched_dirs);
  return dir_list{std::move(plan.dirs), std::move(plan.beyond_limit)};
}

}  // namespace krondell

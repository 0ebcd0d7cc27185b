#include "chain_file.h"

#include "dos_paths.h"
#include "dos_probes.h"
#include "text_file.h"

namespace krondell {
namespace {

// The last line the reader needs: line 19, or line 18 when line 17 is
// longer than a read takes.
constexpr std::size_t lines_needed = 19;

// False when the text ends first.
bool skip_lines(std::string_view text, std::size_t& at, int count) {
  for (int seen = 0; seen < count;) {
    if (at >= text.size()) return false;
    if (text[at++] == '\n') ++seen;
  }
  return true;
}

bool read_value(std::string_view text, std::size_t& at, std::string& value) {
  std::string piece;
  if (!next_piece(text, at, piece)) return false;
  value = without_newline(piece);
  return true;
}

}  // namespace

step_result<chain_values> parse_chain_text(std::string_view text, std::string_view path) {
  const run_stop unreadable = stop_for(stop_reason::unreadable, std::string(path));
  // Without line 19 there is no sysop's log to report to: refuse the file
  // before anything is checked, not after.
  std::size_t at = 0;
  std::string base;
  std::string name;
  if (!skip_lines(text, at, 16) || !read_value(text, at, base)) return unreadable;
  if (!skip_lines(text, at, 1) || !read_value(text, at, name) || name.empty()) return unreadable;
  chain_values values;
  values.base_written = base;
  values.base_dir = dos_upper_text(base);
  // WWIV 5 writes the gfiles path without a trailing separator.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') values.base_dir += '\\';
  values.sysop_log_name = name;
  return values;
}

step_result<chain_values> read_chain_file(dos_system& dos, std::string_view path) {
  auto file = text_file::open(dos, path, "r");
  if (!file) return stop_for(stop_reason::unreadable, std::string(path));
  const std::string text = read_rest(*file, lines_needed);
  file->close();
  step_result<chain_values> values = parse_chain_text(text, path);
  if (!values.ok()) return values;
  const std::string& written = values.value().base_written;
  if (const std::string base = board_dos_path(dos, written); base != written)
    values.value().base_dir = dos_upper_text(base) + "\\";
  const std::string& name = values.value().sysop_log_name;
  std::string log_path = values.value().base_dir;
  if (!append_fitting(dos, log_path, name))
    return stop_for(stop_reason::path_too_long, values.value().base_dir + name);
  // The name stays as line 19 writes it: a log made new gets that name, the
  // one the board reads. WWIV 5 on a case-sensitive host merges
  // gfiles/inst-001.log into its daily log and never sees INST-001.LOG.
  values.value().sysop_log_path = dos_upper_text(log_path.substr(0, log_path.size() - name.size())) + name;
  return values;
}

step_result<chain_values> read_chain_in(dos_system& dos, std::string_view folder) {
  std::string chain(folder);
  if (!append_fitting(dos, chain, "\\CHAIN.TXT")) return stop_for(stop_reason::path_too_long, chain + "\\CHAIN.TXT");
  if (!probe_file(dos, chain).found) return stop_for(stop_reason::not_found, chain);
  return read_chain_file(dos, chain);
}

}  // namespace krondell

/*
 * Looks into a file's bytes to settle what its name and first bytes leave open: which archive lies
 * inside, whether a program carries ZIP data, whether a weakly marked file is of its kind at all.
 * Each query opens the file anew and wraps it in a file_source for the shared search functions. An
 * unopened file gets the answer that leaves the decision to a later step.
 */
#include "inside_search.h"

#include <vector>

#include "archive_inside.h"
#include "dos_paths.h"
#include "random_source.h"
#include "regular_file.h"
#include "text_parts.h"

namespace krondell {
namespace {

// Null both when the DOS path maps to no host path and when the open fails; callers can't tell the
// two apart.
file_stream open_bytes(dos_system& dos, std::string_view path) {
  std::string host_path;
  if (!dos_to_host_path(dos, path, host_path)) return nullptr;
  regular_open outcome = regular_open::ok;
  return open_regular_for_reading(host_path, outcome);
}

}  // namespace

const kind_rule* rule_for_inside(dos_system& dos, const kinds_table& table, std::string_view path) {
  const file_stream file = open_bytes(dos, path);
  if (!file) return nullptr;
  file_source source(file.get());
  return rule_of_kind(table, find_archive_inside(source).kind);
}

bool holds_zip_records(dos_system& dos, std::string_view path) {
  const file_stream file = open_bytes(dos, path);
  if (!file) return true;  // what cannot be read is for PKUNZIP to refuse
  file_source source(file.get());
  return holds_zip_records(source);
}

bool is_not_of_its_kind(dos_system& dos, const kinds_table& table, const kind_rule& rule, std::string_view path) {
  // Told by address, so `rule` must be an element of this very table; a copy would match neither
  // and give false.
  const bool text = &rule == rule_of_kind(table, archive_kind::uuencode);
  const bool squeezed = &rule == rule_of_kind(table, archive_kind::squeezed);
  if (!text && !squeezed) return false;
  const file_stream file = open_bytes(dos, path);
  if (!file) return false;
  file_source source(file.get());
  if (text) return find_text_parts(source, 1).parts.empty();
  std::vector<std::uint8_t> head(squeezed_name_max + 8 + 256 * 4);
  // Cut to the bytes read, so a short file's header is not judged on zero padding.
  head.resize(source.read_at(0, head.data(), head.size()));
  squeezed_header header;
  return !read_squeezed_header(head, header);
}

}  // namespace krondell

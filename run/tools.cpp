#include "tools.h"

#include <string>

#include "program.h"

namespace krondell {

void find_tools(run_state& state) {
  std::string found;
  search_path(state.dos, "PKUNZIP.EXE", "PATH", found);
  state.have_unzip = found.empty() ? 0 : 1;
  search_path(state.dos, "PKXARC.EXE", "PATH", found);
  state.have_unarc = found.empty() ? 0 : 1;
}

FileKind file_kind(const run_state& state, std::string_view path) {
  // A dot in a folder's name says nothing about the file.
  const std::size_t separator = path.find_last_of("\\/:");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.find('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (extension == ".ZIP" && state.have_unzip > 0) return FileKind::zip;
  if (extension == ".ARC" && state.have_unarc > 0) return FileKind::arc;
  if (extension == ".EXE") return FileKind::exe;
  if (extension == ".COM") return FileKind::com;
  return FileKind::none;
}

}  // namespace krondell

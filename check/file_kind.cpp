#include "file_kind.h"

namespace krondell {

FileKind file_kind(std::string_view path, tool_set tools) {
  // A dot in a folder's name says nothing about the file.
  const std::size_t separator = path.find_last_of("\\/:");
  const std::string_view name = separator == std::string_view::npos ? path : path.substr(separator + 1);
  const std::size_t dot = name.find('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  if (extension == ".ZIP" && tools.unzip) return FileKind::zip;
  if (extension == ".ARC" && tools.unarc) return FileKind::arc;
  if (extension == ".EXE") return FileKind::exe;
  if (extension == ".COM") return FileKind::com;
  return FileKind::none;
}

}  // namespace krondell

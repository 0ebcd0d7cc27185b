#include "archive_inside.h"

#include "text_parts.h"

namespace krondell {

found_archive find_archive_inside(random_source& file) {
  if (!find_text_parts(file, 1).parts.empty()) return {archive_kind::uuencode, 0};
  return {};
}

}  // namespace krondell

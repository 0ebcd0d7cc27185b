#include "tool_search.h"

#include "tool_runner.h"

namespace krondell {

tool_set find_tools(tool_runner& tools) {
  tool_set found;
  found.unzip = !tools.find_program("PKUNZIP.EXE").empty();
  found.unarc = !tools.find_program("PKXARC.EXE").empty();
  return found;
}

}  // namespace krondell

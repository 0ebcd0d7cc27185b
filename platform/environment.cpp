#include "environment.h"

#include "host.h"

namespace krondell {

std::optional<std::string> environment_variable(std::string_view name) {
  return host::environment(std::string(name));
}

}  // namespace krondell

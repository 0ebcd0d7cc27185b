// The environment of the running program, for the tools' own settings.
// The DOS layer reads its settings once (dos_settings_from_environment);
// nothing else in the program calls the host for a variable.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace krondell {

/// The value of an environment variable; nullopt when it is not set.
std::optional<std::string> environment_variable(std::string_view name);

}  // namespace krondell

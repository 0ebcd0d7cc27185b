// The environment handed to the programs a run starts, "NAME=value" each,
// as DOS's SET changes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krondell {

/// The variable that tells the programs started where the companion tools
/// are.
constexpr std::string_view tools_variable = "KRONDELL_TOOLS";

class child_environment {
public:
  /// `environment` with tools_variable set to `tools_folder` on top of it
  /// (unless that is empty): the programs started find the tools where
  /// this run found them.
  child_environment(std::vector<std::string> environment, const std::string& tools_folder);

  /// A variable of the environment handed to programs started.
  std::optional<std::string> variable(std::string_view name) const;
  /// Sets a variable of the environment handed to programs started, as
  /// DOS's SET does; nullopt removes it.
  void set_variable(std::string_view name, std::optional<std::string> value);
  /// The environment handed to programs started.
  const std::vector<std::string>& entries() const { return entries_; }

private:
  std::vector<std::string> entries_;
};

}  // namespace krondell

// The scanner tests' own helpers over the support library.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/eicar.h"
#include "support/fixtures.h"
#include "support/host_files.h"
#include "support/temp_folder.h"
#include "support/zip_builder.h"

namespace krondell::test {

/// Runs program with arguments and extra environment (an empty value
/// unsets the variable), its output discarded; returns its exit code, or
/// -1 if it did not exit.
int exit_code_of(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment);

/// Times a substring occurs in text.
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace krondell::test

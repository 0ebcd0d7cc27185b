#include "scan_test_support.h"

#include "support/run_program.h"

namespace krondell::test {

int exit_code_of(const std::string& program, const std::vector<std::string>& arguments,
                 const std::map<std::string, std::string>& environment) {
  program_call call;
  call.program = program;
  call.arguments = arguments;
  for (const auto& [name, value] : environment) {
    if (value.empty()) {
      call.unset.push_back(name);
    } else {
      call.set.emplace_back(name, value);
    }
  }
  call.out = output_to::discard();
  return run_program(call).exit_code;
}

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

}  // namespace krondell::test

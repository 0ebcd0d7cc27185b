// An open file, folder, socket or console as the host names it. Only the
// host implementation looks inside: a POSIX descriptor and a Windows HANDLE
// both fit, and nothing else in the program depends on which it is.
#pragma once

#include <cstdint>

namespace krondell::host {

class native_handle {
public:
  constexpr native_handle() = default;
  constexpr bool valid() const { return value_ != invalid_value; }

private:
  friend struct native_handle_access;  // defined by the host implementation only
  static constexpr std::intptr_t invalid_value = -1;
  std::intptr_t value_ = invalid_value;
};

}  // namespace krondell::host

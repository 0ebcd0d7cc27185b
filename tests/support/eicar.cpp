#include "support/eicar.h"

namespace krondell::test {

std::string eicar() {
  const std::string first = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-";
  const std::string second = "STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";
  return first + second;
}

}  // namespace krondell::test

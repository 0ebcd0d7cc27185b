// krondell --report: the last checks from SCANNED/KRONDELL.JSONL as a table,
// the verdicts counted, and the latest findings with where they sat.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "run_stop.h"

namespace krondell {

class dos_system;

/// A JSON value as the record holds them.
struct json_value {
  using object = std::map<std::string, json_value>;
  using array = std::vector<json_value>;
  std::variant<std::nullptr_t, bool, double, std::string, array, object> value;

  const json_value* member(const std::string& name) const;
  std::string text() const;  // a string's text, a number's digits, else empty
};

/// One JSON text (a line of the record); nothing when it is not one.
std::optional<json_value> parse_json(std::string_view text);

/// The report of the last `count` records of a record file's text.
std::string format_check_report(std::string_view records, std::size_t count);

/// Reads the chain file in `chain_folder`, then the record under its gfiles
/// folder, and gives the report (or the stop that says why not).
step_result<std::string> check_report(dos_system& dos, const std::string& chain_folder, std::size_t count);

}  // namespace krondell

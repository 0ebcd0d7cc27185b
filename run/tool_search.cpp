#include "tool_search.h"

#include "dos_probes.h"
#include "text_file.h"
#include "tool_runner.h"

namespace krondell {
namespace {

constexpr std::string_view kinds_file = "KINDS.TXT";

// A program named without an extension is found as .COM or .EXE, as DOS
// finds it.
bool program_found(tool_runner& tools, std::string_view program) {
  if (program.empty()) return false;
  if (!tools.find_program(program).empty()) return true;
  if (!extension_of(program).empty()) return false;
  const std::string name(program);
  return !tools.find_program(name + ".COM").empty() || !tools.find_program(name + ".EXE").empty();
}

}  // namespace

tool_set find_tools(tool_runner& tools) {
  tool_set found;
  found.unzip = !tools.find_program("PKUNZIP.EXE").empty();
  found.unarc = !tools.find_program("PKXARC.EXE").empty();
  return found;
}

kinds_table load_kinds(dos_system& dos, tool_runner& tools) {
  kinds_table table = default_kinds();
  if (auto file = text_file::open(dos, kinds_file, "r")) {
    const std::string text = read_rest(*file);
    file->close();
    table = parse_kinds_text(text, std::move(table));
  }
  for (kind_rule& rule : table.rules)
    if (rule.kind == FileKind::archive && !rule.command.empty())
      rule.tool_found = program_found(tools, command_program(rule.command));
  return table;
}

}  // namespace krondell

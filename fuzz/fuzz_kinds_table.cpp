// The kinds table: any KINDS.TXT text is read without a crash, every line
// it cannot read is named, and a file's kind by content and name comes from
// the table it built; half the input is the text, half a file's first bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_io.h"
#include "kinds_table.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace krondell;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string_view text = bytes.substr(0, size / 2);
  const std::string_view head = bytes.substr(size / 2);
  const kinds_table table = parse_kinds_text(text, default_kinds());
  fuzz::require(table.rules.size() >= default_kinds().rules.size());
  for (const std::string& error : table.errors) fuzz::require(error.rfind("KINDS.TXT line ", 0) == 0);
  fuzz::require(signature_reach(table) <= 65536 + 32);
  for (const bool tools : {false, true}) {
    const classified_file kind = classify_file(table, "C:\\UP\\FILE.BIN", head, tool_set{tools, tools});
    fuzz::require(kind.kind != FileKind::archive || (kind.rule != nullptr && !kind.rule->command.empty()));
    if (kind.rule != nullptr && kind.kind == FileKind::archive)
      fuzz::require(!unpack_command(*kind.rule, "C:\\UP\\FILE.BIN", "C:\\WORK").empty());
  }
  return 0;
}

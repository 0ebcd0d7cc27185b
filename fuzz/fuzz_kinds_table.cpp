// The kinds table: any KINDS.TXT text is read without a crash, every line
// it cannot read is named, and a file's kind by content and name comes from
// the table it built; half the input is the text, half a file's first bytes.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "archive_kind.h"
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
  // ARJ's weak id makes a file ARJ by content only over a main header that
  // checks; a program is the kind UNPACK's own search finds behind its stub.
  const kinds_table built_in = default_kinds();
  const std::span<const std::uint8_t> head_bytes(reinterpret_cast<const std::uint8_t*>(head.data()), head.size());
  const classified_file by_content = classify_file(built_in, "C:\\UP\\FILE.BIN", head, tool_set{true, true});
  if (by_content.rule == rule_of_kind(built_in, archive_kind::arj))
    fuzz::require(header_checks_at(archive_kind::arj, head_bytes, 0));
  const found_archive behind_stub = find_self_extractor_archive(head_bytes);
  const kind_rule* program_kind = kind_behind_stub(built_in, head);
  fuzz::require(program_kind == nullptr ? behind_stub.kind == archive_kind::unknown || behind_stub.kind == archive_kind::zip
                                        : program_kind == rule_of_kind(built_in, behind_stub.kind));
  return 0;
}

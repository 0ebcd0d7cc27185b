// What a file holds past its start, looked for by the checker as UNPACK
// looks for it (tools/unpack_any/archive_inside.h): an archive whose
// header checks, or text holding encoded files. Files of no archive kind
// and programs that are no self-extractor by their first bytes are
// unpacked when they hold one.
#pragma once

#include <string_view>

#include "archive_kind.h"
#include "kinds_table.h"

namespace krondell {

class dos_system;

/// The rule of the kind found inside the file at a DOS path (ZIP's rule
/// for a ZIP, whose unpacker is PKUNZIP), or nullptr when it holds none or
/// the table has no rule for the kind found.
const kind_rule* rule_for_inside(dos_system& dos, const kinds_table& table, std::string_view path);

/// Whether the program at a DOS path holds ZIP data where a self-extractor
/// keeps it (archive_inside.h): one with PKZIP's self-extractor text and
/// none is a program.
bool holds_zip_records(dos_system& dos, std::string_view path);

/// Whether a file that the table takes for a kind by a weak sign is none:
/// uuencoded text by its first bytes ("begin ") or name (.UUE) that holds
/// no encoded part, a Squeezed file by its name (.?Q?, as a .SQL is) with
/// no Squeezed header. Such a file is looked at as one of no kind.
bool is_not_of_its_kind(dos_system& dos, const kinds_table& table, const kind_rule& rule, std::string_view path);

}  // namespace krondell

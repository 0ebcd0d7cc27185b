// Directory search: Find First / Find Next over one search record.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dos_names.h"

namespace krondell {

class dos_system;

/// The search record (the disk-transfer area of a DOS search): the state of
/// the search, then the published fields of the entry found.
struct find_record {
  // Search state.
  std::uint32_t folder = 0;
  name_key pattern{};
  std::uint8_t search_attributes = 0;
  bool active = false;
  // The entry found.
  std::uint8_t attribute = 0;
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  std::uint32_t size = 0;
  char name[13] = {};
};

/// DOS error codes of a failed search.
namespace dos_error {
constexpr int file_not_found = 2;
constexpr int path_not_found = 3;
constexpr int no_more_files = 18;
constexpr int critical = 0xFFFF;
}  // namespace dos_error

/// Finds the first entry matching `pattern` (wildcards in its last
/// component). Attributes 0x00 match normal files, read-only and archive
/// ones included; 0x10 adds folders; hidden and system entries never match.
/// Entries come in the order of their DOS names. 0 on a match, else a DOS
/// error code.
int find_first(dos_system& dos, find_record& record, std::string_view pattern, std::uint8_t attributes);

/// Continues after the last name returned, on the folder as it is now:
/// entries added meanwhile come in turn when they sort after it.
int find_next(dos_system& dos, find_record& record);

/// Reads the entry the record found anew (its attributes, size and time,
/// which a kept listing may hold from an earlier run) and fills the record
/// from it. False when it is gone or no longer matches the search (made
/// hidden, say): the search then goes on with find_next as before.
bool refresh_found(dos_system& dos, find_record& record);

/// Whether paths name normal files, as find_first with attributes 0x00
/// answers, for many paths in turn: a log names the same few folders over
/// and over, so the folder part of a path is resolved once for all the
/// paths after it that share it.
class file_prober {
public:
  explicit file_prober(dos_system& dos) : dos_(dos) {}
  bool present(std::string_view path);

private:
  dos_system& dos_;
  std::string folder_text_;  // the folder part last resolved, separator included
  std::string host_folder_;  // where it led; empty when it led nowhere
  bool known_ = false;
};

}  // namespace krondell

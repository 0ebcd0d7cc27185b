// The DOS personality of the host: drive map, folder copies with their DOS
// names, the critical-error vector and standard output. One object owns all
// of it; the program creates it in main and passes it on.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "console.h"
#include "dos_names.h"

namespace krondell {

/// DOS attribute bits.
namespace attr {
constexpr std::uint8_t read_only = 0x01;
constexpr std::uint8_t hidden = 0x02;
constexpr std::uint8_t system = 0x04;
constexpr std::uint8_t directory = 0x10;
constexpr std::uint8_t archive = 0x20;
}  // namespace attr

/// Critical-error codes handed to the hook (low byte).
namespace critical {
constexpr unsigned drive_not_ready = 2;
constexpr unsigned general_failure = 0x0C;
}  // namespace critical

/// One entry of a folder as DOS sees it.
struct folder_entry {
  std::string dos_name;   // unique in its folder, upper case
  std::string host_name;  // the name on the host
  name_key key{};
  std::uint8_t attributes = 0;  // the folder bit always; the rest once details_known
  std::uint64_t size = 0;
  std::int64_t modified = 0;
  bool details_known = false;
  bool type_known = true;  // false for a symlink not yet followed
  bool deleted = false;  // removed by this run since the folder was read
};

/// A folder's entries, sorted by DOS name, with O(1) look-ups.
struct folder_listing {
  bool readable = false;
  std::vector<folder_entry> entries;
  std::unordered_map<std::string, std::uint32_t> by_dos_name;
  std::unordered_map<std::string, std::uint32_t> by_host_name;
  std::unordered_map<std::string, std::uint32_t> by_upper_host_name;
};

/// A folder of the program search list by names alone (no DOS names made:
/// /usr/bin holds thousands), kept across program starts while the
/// folder's stamps are those it was read under.
struct program_folder {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool trusted = false;  // read long enough after the folder's last change
  /// Host names by the 8.3 name they spell; empty when several spell it.
  std::unordered_map<std::string, std::string> by_83_name;
};

/// What a names-only look-up of a program found.
enum class program_lookup {
  found,
  absent,
  unknown,  // the names alone cannot tell (an alias may hold the name): ask the full listing
};

/// Drive letters mapped to host folders: "C=/srv/bbs;A=/media/floppy"
/// (each folder an absolute host path). An empty or unset text maps C: to
/// the host root.
std::array<std::string, 26> parse_drive_map(std::string_view text);

/// What the DOS layer takes from its surroundings. Read once, by main, so
/// nothing below it looks at the environment, and tests pass their own.
struct dos_settings {
  /// Host folder of each drive A: to Z:; empty: not mapped.
  std::array<std::string, 26> drives;
  /// The companion tools' folder (host path); empty when none.
  std::string tools_folder;
  /// The program search list (PATH), DOS or host folders.
  std::string path;
  /// The command interpreter (COMSPEC); empty: "command.com".
  std::string comspec;
  /// Text shown on a UTF-8 terminal is CP437 turned into UTF-8.
  bool utf8_locale = false;
  /// The environment handed to programs started, "NAME=value" each;
  /// KRONDELL_TOOLS is set to tools_folder on top of it.
  std::vector<std::string> environment;
};

/// The settings from this process's environment: KRONDELL_DRIVES,
/// KRONDELL_TOOLS (unset: the dos folder beside the executable, or
/// ../lib/krondell/dos, or its own folder, whichever holds COMMAND.COM),
/// PATH, COMSPEC, the locale (LC_ALL, LC_CTYPE, LANG) and the whole
/// environment for the programs started.
dos_settings dos_settings_from_environment();

/// A DOS folder path already resolved to its host folder.
struct resolved_folder {
  std::string host_path;
};

using critical_error_handler = std::function<void(unsigned device_error, unsigned error_code, const void* header)>;

class dos_system {
public:
  explicit dos_system(dos_settings settings);

  console& out() { return out_; }

  /// Installs the program's critical-error hook (interrupt 24h).
  void set_critical_error_vector(critical_error_handler handler) { critical_ = std::move(handler); }
  void raise_critical_error(unsigned error_code);

  const std::string& drive_root(char letter) const;
  bool drive_ready(char letter);
  /// The current drive: the mapped drive whose folder holds the current
  /// folder (longest match), else C.
  char current_drive();
  const std::string& current_folder();

  /// The listing of a host folder, read once and kept.
  folder_listing& listing(const std::string& host_folder);
  /// An entry of a folder by DOS name, then host name, then host name
  /// case-blind; nullptr when none.
  const folder_entry* find_in_folder(const std::string& host_folder, std::string_view name);
  /// A stable small number for a host folder (search records keep it).
  std::uint32_t folder_id(const std::string& host_folder);
  const std::string& folder_of_id(std::uint32_t id) const;

  /// Reads an entry's attributes, size and time when they are not known
  /// yet (a listing reads names and types only). False when the entry is
  /// gone from the host.
  bool ensure_details(const std::string& host_folder, const folder_entry& entry);

  /// The entry with exactly this host name, or nullptr.
  const folder_entry* entry_by_host_name(const std::string& host_folder, std::string_view host_name);

  /// The run deleted an entry: keep the copy, mark it.
  void note_deleted(const std::string& host_folder, std::string_view host_name);
  /// The run created or renamed something in a folder: read it anew.
  void forget_folder(const std::string& host_folder);
  /// Another program ran: every folder may have changed.
  void forget_all_folders();

  /// A program in a host folder of the search list by a plain 8.3 name,
  /// from the folder's kept names; host_path gets its path when found.
  program_lookup find_program(const std::string& host_folder, std::string_view name, std::string& host_path);
  /// The host folder a search list entry named last time, kept across
  /// program starts (find_program checks the folder is still there).
  const std::string* search_folder(const std::string& entry) const;
  void remember_search_folder(const std::string& entry, std::string host_folder);
  /// A program named by an anchored path (the interpreter), resolved once
  /// and kept while that host file is there.
  const std::string* resolved_program(std::string_view name);
  void remember_program(std::string_view name, std::string host_path);

  /// Folder paths resolved before, by their DOS text: a log of thousands
  /// of lines names the same few folders. Dropped with the folder copies.
  const resolved_folder* resolved(std::string_view dos_folder) const;
  void remember_resolved(std::string_view dos_folder, resolved_folder folder);

  /// The companion tools' folder (host path), searched after PATH; empty
  /// when none.
  const std::string& tools_folder() const { return tools_folder_; }
  /// The program search list (PATH).
  const std::string& search_list() const { return search_list_; }
  /// The command interpreter named by COMSPEC; empty when none.
  const std::string& comspec() const { return comspec_; }
  /// A new search list or interpreter, as DOS's SET gives one; the
  /// environment handed to programs stays as it was.
  void set_search_list(std::string path) { search_list_ = std::move(path); }
  void set_comspec(std::string comspec) { comspec_ = std::move(comspec); }
  /// A variable of the environment handed to programs started.
  std::optional<std::string> variable(std::string_view name) const;
  /// The environment handed to programs started.
  const std::vector<std::string>& child_environment() const { return child_environment_; }

private:
  std::array<std::string, 26> drives_;
  std::array<std::int8_t, 26> drive_state_{};  // 0 unknown, 1 ready, -1 not ready
  std::string tools_folder_;
  std::string search_list_;
  std::string comspec_;
  std::vector<std::string> child_environment_;
  std::string current_folder_;
  char current_drive_ = 0;
  std::unordered_map<std::string, std::unique_ptr<folder_listing>> folders_;
  std::unordered_map<std::string, resolved_folder> resolved_;
  std::unordered_map<std::string, program_folder> program_folders_;
  std::unordered_map<std::string, std::string> search_folders_;
  std::unordered_map<std::string, std::string> resolved_programs_;
  std::vector<std::string> folder_ids_;
  std::unordered_map<std::string, std::uint32_t> folder_id_of_;
  critical_error_handler critical_;
  console out_;
};

}  // namespace krondell

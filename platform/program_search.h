// Where DOS finds a program: the search list (PATH), the companion tools'
// folder and the command interpreter, with the search list's folders by
// their names alone and the programs resolved before, kept across program
// starts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "folder_listings.h"

namespace krondell {

/// A folder of the program search list by names alone (no DOS names made:
/// /usr/bin holds thousands), kept across program starts while the
/// folder's stamps are those it was read under.
struct program_folder {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool trusted = false;  // read long enough after the folder's last change
  std::int64_t seen_ns = 0;  // the machine's clock when the folder was first read under these stamps
  /// Host names by the 8.3 name they spell; empty when several spell it.
  std::unordered_map<std::string, std::string> by_83_name;
};

/// What a names-only look-up of a program found.
enum class program_lookup {
  found,
  absent,
  unknown,  // the names alone cannot tell (an alias may hold the name): ask the full listing
};

class program_search {
public:
  /// The search list `path`, the tools' folder and the interpreter
  /// `comspec` as dos_settings gives them. A folder's names are trusted by
  /// the time on its file system that `listings` knows, else by
  /// `clock_ns` (the machine's clock; empty: a steady one).
  program_search(const folder_listings& listings, std::string tools_folder, std::string path, std::string comspec,
                 std::function<std::int64_t()> clock_ns);
  program_search(const program_search&) = delete;
  program_search& operator=(const program_search&) = delete;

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

  /// The companion tools' folder (host path), searched after PATH (before
  /// it on Windows); empty when none.
  const std::string& tools_folder() const { return tools_folder_; }
  /// The program search list (PATH).
  const std::string& search_list() const { return search_list_; }
  /// The command interpreter named by COMSPEC; empty when none.
  const std::string& comspec() const { return comspec_; }
  /// A new search list or interpreter, as DOS's SET gives one; the
  /// environment handed to programs stays as it was.
  void set_search_list(std::string path) { search_list_ = std::move(path); }
  void set_comspec(std::string comspec) { comspec_ = std::move(comspec); }
  /// The machine's clock the folders' names are trusted by.
  const std::function<std::int64_t()>& clock_ns() const { return clock_ns_; }

private:
  const folder_listings& listings_;
  std::string tools_folder_;
  std::string search_list_;
  std::string comspec_;
  std::function<std::int64_t()> clock_ns_;
  std::unordered_map<std::string, program_folder> program_folders_;
  std::unordered_map<std::string, std::string> search_folders_;
  std::unordered_map<std::string, std::string> resolved_programs_;
};

}  // namespace krondell

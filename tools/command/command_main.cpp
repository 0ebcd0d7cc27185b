// COMMAND.COM: runs one command line ("/c TEXT") as DOS's interpreter did,
// with the built-ins the system needs (cls, dir) and redirection.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "command_line.h"
#include "dir_search.h"
#include "dos_paths.h"
#include "dos_system.h"
#include "fixed_string.h"
#include "program.h"
#include "text_file.h"

namespace krondell {
namespace {

bool same_word(std::string_view word, std::string_view builtin) {
  if (word.size() != builtin.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (dos_upper(word[i]) != dos_upper(builtin[i])) return false;
  return true;
}

// Where a built-in writes: standard output, or the redirection target.
class builtin_output {
public:
  builtin_output(dos_system& dos, const command_line& line) : dos_(dos) {
    if (!line.output.empty()) {
      file_ = text_file::open(dos, line.output, line.append ? "a" : "w");
      failed_ = file_ == nullptr;
    }
  }
  bool failed() const { return failed_; }
  void write(std::string_view text) {
    if (file_) {
      file_->write(text);
    } else {
      dos_.out().write(text);
    }
  }

private:
  dos_system& dos_;
  std::unique_ptr<text_file> file_;
  bool failed_ = false;
};

void run_cls(dos_system& dos, builtin_output& out) {
  if (dos.out().is_terminal()) out.write("\x1b[H\x1b[2J");
}

// DIR /B: the matching DOS names, folders and normal files. With /X each
// name is followed by the host name it stands for, so a sysop can tell
// which file an alias is.
void run_dir(dos_system& dos, const command_line& line, builtin_output& out) {
  bool host_names = false;
  std::string pattern;
  for (std::size_t i = 1; i < line.words.size(); ++i) {
    if (same_word(line.words[i], "/x")) {
      host_names = true;
    } else if (pattern.empty()) {
      pattern = line.words[i];  // the first word names what to list
    }
  }
  if (pattern.empty()) pattern = "*.*";
  if (pattern.back() == '\\' || pattern.back() == '/' || pattern.back() == ':') {
    pattern += "*.*";
  } else if (!has_wildcards(pattern)) {
    // "." and ".." name folders but no entry a search can find.
    const parsed_path parsed = parse_dos_path(pattern);
    const bool dots = !parsed.components.empty() && (parsed.components.back() == "." || parsed.components.back() == "..");
    find_record probe;
    if (dots || (find_first(dos, probe, pattern, attr::directory) == 0 && (probe.attribute & attr::directory) != 0))
      pattern += "\\*.*";
  }
  find_record record;
  for (int found = find_first(dos, record, pattern, attr::directory); found == 0; found = find_next(dos, record)) {
    out.write(record.name);
    if (host_names) {
      const folder_entry* entry =
          dos.listings().find_in_folder(dos.listings().folder_of_id(record.folder), record.name);
      out.write(std::string(13 - std::min<std::size_t>(12, std::string_view(record.name).size()), ' '));
      out.write(entry != nullptr ? entry->host_name : std::string(record.name));
    }
    out.write("\n");
  }
}

int run_line(dos_system& dos, std::string_view text) {
  const command_line line = parse_command_line(text);
  if (!line.error.empty()) {
    std::fprintf(stderr, "%s\n", line.error.c_str());
    return 0;
  }
  if (line.words.empty()) return 0;
  const std::string& program = line.words.front();
  if (same_word(program, "cls") || same_word(program, "dir")) {
    builtin_output out(dos, line);
    if (out.failed()) {
      std::fprintf(stderr, "File creation error\n");
      return 0;
    }
    if (same_word(program, "cls")) {
      run_cls(dos, out);
    } else {
      run_dir(dos, line, out);
    }
    return 0;
  }
  const int result = spawn_wait(dos, program, line.words, {line.input, line.output, line.append});
  if (result == -1) {
    dos.out().flush();
    std::fprintf(stderr, "Bad command or file name\n");
  }
  return 0;
}

}  // namespace
}  // namespace krondell

int main(int argc, char** argv) {
  krondell::dos_system dos(krondell::dos_settings_from_environment());
  std::string text;
  bool have_c = false;
  const std::vector<std::string> arguments = krondell::program_arguments(argc, argv);
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string_view argument = arguments[i];
    if (!have_c && (argument == "/c" || argument == "/C")) {
      have_c = true;
      continue;
    }
    if (have_c) {
      if (!text.empty()) text.push_back(' ');
      text += argument;
    }
  }
  if (!have_c) {
    std::fprintf(stderr, "Usage: COMMAND /C command-line\n");
    return 0;
  }
  krondell::run_line(dos, text);
  dos.out().flush();
  return 0;
}

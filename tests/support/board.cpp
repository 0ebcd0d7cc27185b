#include "support/board.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "support/run_program.h"

namespace krondell::test {
namespace fs = std::filesystem;

board::board(board_form chosen) : form(chosen), root(make_temp_folder()) {
  drive = root + "/c";
  home = drive + "/HOME";
  tools = root + "/tools";
  make_host_folders(home);
  make_host_folders(tools);
  make_host_folders(drive + "/WORK");
  make_host_folders(root + "/contents");
}

board::~board() { remove_host_tree(root); }

std::string board::host(std::string_view dos_path) const {
  std::string path(dos_path);
  if (path.size() >= 2 && path[1] == ':') path = path.substr(2);
  std::replace(path.begin(), path.end(), '\\', '/');
  if (!path.empty() && path.front() != '/') path.insert(path.begin(), '/');
  return drive + path;
}

std::string shown_on_c(std::string_view host_path, std::string_view drive_root) {
  std::string below(host_path.substr(std::min(host_path.size(), drive_root.size())));
  if (below.empty() || below.front() != '/') below.insert(below.begin(), '/');
  std::string shown = "C:";
  for (const char ch : below)
    shown += ch == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return shown;
}

void board::put(std::string_view dos_path, std::string_view content) const { write_host_file(host(dos_path), content); }
void board::mkdir(std::string_view dos_path) const { make_host_folders(host(dos_path)); }

namespace {

constexpr std::string_view wwiv5_node_folder = "C:\\BBS\\e\\1\\temp";

std::string folder_of(std::string_view dos_path) { return std::string(dos_path.substr(0, dos_path.rfind('\\'))); }
std::string name_of(std::string_view dos_path) { return std::string(dos_path.substr(dos_path.rfind('\\') + 1)); }

}  // namespace

void board::write_chain(std::string_view base) const {
  if (form == board_form::wwiv5) {
    const std::string gfiles = base.empty() ? host("C:\\BBS") : std::string(base);
    put(std::string(wwiv5_node_folder) + "\\chain.txt", chain_text(form, gfiles, host("C:\\BBS\\data")));
    return;
  }
  put("C:\\BBS\\CHAIN.TXT", chain_text(form, base.empty() ? "C:\\BBS\\" : base, "C:\\BBS\\DATA\\"));
}

std::string board::chain_folder() const {
  return form == board_form::wwiv5 ? host(wwiv5_node_folder) : std::string("C:\\BBS");
}

std::string board::scratch_folder() const {
  return form == board_form::wwiv5 ? host("C:\\WORK") : std::string("C:\\WORK");
}

std::string board::upload_host_path(std::string_view dos_path) const {
  return host(folder_of(dos_path)) + "/" + upload_file_name(form, name_of(dos_path));
}

void board::put_upload(std::string_view dos_path, std::string_view content) const {
  write_host_file(upload_host_path(dos_path), content);
}

std::string board::hook_upload(std::string_view dos_path) const {
  return form == board_form::wwiv5 ? upload_host_path(dos_path) : std::string(dos_path);
}

void board::write_dirs(std::string_view text) const { write_host_file(home + "/DIRS.TXT", text); }
std::string board::dirs() const { return read_host_file(home + "/DIRS.TXT"); }
std::string board::log() const { return read_host_file(host("C:\\BBS\\SCANNED\\KRONDELL.001")); }
std::string board::sysop_log() const {
  return read_host_file(host("C:\\BBS\\" + std::string(sysop_log_name(form))));
}
std::string board::retry_list() const { return read_host_file(host("C:\\BBS\\SCANNED\\KRONDELL.ERR")); }

void board::add_real_tools(bool with_sort) const {
  fs::create_symlink(KRONDELL_COMMAND_COM, tools + "/COMMAND.COM");
  if (with_sort) fs::create_symlink(KRONDELL_SORT_EXE, tools + "/SORT.EXE");
}

namespace {

// The shell text that turns the DOS path in an argument into a host path
// in $h: a drive letter stands for the board's C: folder.
std::string to_host(const std::string& drive, const char* argument) {
  return std::string("p=\"${") + argument + "}\"\ncase \"$p\" in ?:*) p='" + drive +
         "'\"${p#?:}\";; esac\nh=\"$(printf '%s' \"$p\" | /usr/bin/tr '\\\\' '/')\"\n";
}

}  // namespace

void board::add_fake_tools(bool archivers, bool scanner) const {
  if (archivers) {
    for (const char* tool : {"PKUNZIP", "PKXARC"}) {
      // The run's copy of the upload is named in the origin record beside
      // it: the call is noted with the upload it is a copy of, and unpacks
      // as that upload would.
      std::string body = to_host(drive, "1");
      body += "a=\"${1##*\\\\}\"\nu=\"\"\n";
      body += "[ -f \"${h%/*}/_ORIGIN.TXT\" ] && u=\"$(/usr/bin/awk -F'\t' -v n=\"$a\" "
              "'{ sub(/\\r$/, \"\") } $1 == \"U\" && toupper($2) == toupper(n) { u = $3 } END { print u }' "
              "\"${h%/*}/_ORIGIN.TXT\" | /bin/sed 's/\\\\\\\\/\\\\/g')\"\n";
      body += "if [ -n \"$u\" ]; then echo \"" + std::string(tool) + " $* (copy of $u)\" >> '" + root +
              "/calls.txt'; a=\"${u##*\\\\}\"; else echo \"" + std::string(tool) + " $*\" >> '" + root +
              "/calls.txt'; fi\n";
      body += to_host(drive, "2");
      body += "src='" + root + "/contents/'\"$a\"\n";
      body += "[ -d \"$src\" ] && /bin/cp -R \"$src\"/. \"$h\"/\nexit 0\n";
      write_script(tools + "/" + tool + ".EXE", body);
    }
  }
  if (scanner) {
    std::string body = "echo \"SCAN $*\" >> '" + root + "/calls.txt'\n";
    body += to_host(drive, "1");
    body += "if [ -d \"$h\" ]; then echo \"[$(/bin/ls \"$h\" | /usr/bin/tr '\\n' ' ')]\" >> '" + root +
            "/saw.txt'; fi\n";
    body += "[ -e '" + root + "/scan_kill' ] && kill -9 $$\n";
    body += "[ -e '" + root + "/scan_status' ] && read s < '" + root + "/scan_status' && exit \"$s\"\nexit 0\n";
    write_script(tools + "/SCAN.EXE", body);
  }
}

void board::archive_holds(std::string_view archive_name, std::string_view member, std::string_view content) const {
  write_host_file(root + "/contents/" + std::string(archive_name) + "/" + std::string(member), content);
}

void board::scanner_status(int status) const { write_host_file(root + "/scan_status", std::to_string(status) + "\n"); }
void board::scanner_kills_itself() const { write_host_file(root + "/scan_kill", ""); }
std::string board::calls() const { return read_host_file(root + "/calls.txt"); }
std::string board::scanner_saw() const { return read_host_file(root + "/saw.txt"); }
void board::clear_calls() const {
  std::error_code error;
  fs::remove(root + "/calls.txt", error);
  fs::remove(root + "/saw.txt", error);
}

run_result board::run(run_options options) const {
  if (options.arguments.empty()) options.arguments = {scratch_folder(), chain_folder()};
  program_call call;
  call.program = KRONDELL_BINARY;
  call.arguments = std::move(options.arguments);
  call.inherit_environment = false;
  call.set = {{"KRONDELL_TOOLS", tools}, {"PATH", ""}};
  if (!options.unset_drives) call.set.emplace_back("KRONDELL_DRIVES", options.drives.empty() ? "C=" + drive : options.drives);
  for (auto& variable : options.environment) call.set.push_back(std::move(variable));
  call.folder = options.current_folder.empty() ? home : options.current_folder;
  if (options.file_size_limit >= 0) call.limits.push_back({RLIMIT_FSIZE, static_cast<rlim_t>(options.file_size_limit)});
  call.out = output_to::capture();
  call.err = output_to::append_to(root + "/stderr.txt");
  const program_result ran = run_program(call);
  return {ran.shell_status(), ran.out};
}

std::string after_reading(const std::string& out) {
  const std::string marker = "Reading directories ...";
  const std::size_t found = out.find(marker);
  if (found == std::string::npos) return "<no directory list read>" + out;
  // The line it leaves open ends before whatever comes next.
  const std::size_t after = found + marker.size();
  return out.substr(after < out.size() && out[after] == '\n' ? after + 1 : after);
}

run_result board::run_after_title(run_options options) const {
  run_result result = run(std::move(options));
  result.out = after_reading(result.out);
  return result;
}

}  // namespace krondell::test

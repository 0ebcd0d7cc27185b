// run_program for Windows tests: CreateProcessW with the same arguments,
// environment and folder a POSIX run gets. Captured output goes through
// files in a temporary folder (no pipe can fill up and stop the child).
// Resource limits and pseudo-terminals have no Windows form: a call that
// asks for one does not start.
#include "support/run_program.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "support/host_files.h"
#include "support/temp_folder.h"

namespace krondell::test {
namespace {

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring result(static_cast<std::size_t>(std::max(length, 0)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), length);
  return result;
}

std::wstring wide_path(std::string_view path) {
  std::wstring result = wide(path);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

// As the C runtime reads an argument back.
void append_quoted(std::wstring& line, const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += argument;
    return;
  }
  line.push_back(L'"');
  std::size_t backslashes = 0;
  for (const wchar_t ch : argument) {
    if (ch == L'\\') {
      ++backslashes;
      continue;
    }
    if (ch == L'"') backslashes = backslashes * 2 + 1;
    line.append(backslashes, L'\\');
    backslashes = 0;
    line.push_back(ch);
  }
  line.append(backslashes * 2, L'\\');
  line.push_back(L'"');
}

bool named(const std::wstring& entry, const std::wstring& name) {
  return entry.size() > name.size() && _wcsnicmp(entry.c_str(), name.c_str(), name.size()) == 0 &&
         entry[name.size()] == L'=';
}

std::wstring environment_of(const program_call& call) {
  std::vector<std::wstring> entries;
  if (call.inherit_environment) {
    wchar_t* strings = GetEnvironmentStringsW();
    for (const wchar_t* entry = strings; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1)
      entries.emplace_back(entry);
    if (strings != nullptr) FreeEnvironmentStringsW(strings);
  }
  const auto drop = [&entries](const std::wstring& name) {
    std::erase_if(entries, [&name](const std::wstring& entry) { return named(entry, name); });
  };
  for (const std::string& name : call.unset) drop(wide(name));
  for (const auto& [name, value] : call.set) {
    drop(wide(name));
    entries.push_back(wide(name + "=" + value));
  }
  std::wstring block;
  for (const auto& entry : entries) block += entry + L'\0';
  block += L'\0';
  if (entries.empty()) block += L'\0';
  return block;
}

HANDLE inheritable_file(const std::string& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return CreateFileW(wide_path(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                     &inherit, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

HANDLE inheritable_copy(HANDLE handle) {
  HANDLE copy = nullptr;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE ||
      DuplicateHandle(GetCurrentProcess(), handle, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS) == 0)
    return nullptr;
  return copy;
}

// The handles of one child and the files captures land in.
struct child_streams {
  std::array<HANDLE, 3> handles{nullptr, nullptr, nullptr};
  std::string capture_folder;
  std::string out_file;
  std::string err_file;

  ~child_streams() {
    for (HANDLE handle : handles)
      if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    if (!capture_folder.empty()) remove_host_tree(capture_folder);
  }

  HANDLE open_output(const output_to& to, DWORD standard, std::string& capture) {
    switch (to.how) {
      case output_to::kind::inherited: return inheritable_copy(GetStdHandle(standard));
      case output_to::kind::discarded: return inheritable_file("NUL", GENERIC_WRITE, OPEN_EXISTING);
      case output_to::kind::appended: return inheritable_file(to.file, FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
      case output_to::kind::replaced: return inheritable_file(to.file, GENERIC_WRITE, CREATE_ALWAYS);
      case output_to::kind::captured:
        if (capture_folder.empty()) capture_folder = make_temp_folder("krondell-capture");
        capture = capture_folder + (standard == STD_OUTPUT_HANDLE ? "\\out" : "\\err");
        return inheritable_file(capture, GENERIC_WRITE, CREATE_ALWAYS);
      default: return INVALID_HANDLE_VALUE;
    }
  }

  bool open(const program_call& call) {
    handles[0] = call.null_input ? inheritable_file("NUL", GENERIC_READ, OPEN_EXISTING)
                                 : inheritable_copy(GetStdHandle(STD_INPUT_HANDLE));
    handles[1] = open_output(call.out, STD_OUTPUT_HANDLE, out_file);
    if (call.err.how == output_to::kind::same_as_stdout) {
      handles[2] = inheritable_copy(handles[1]);
    } else {
      handles[2] = open_output(call.err, STD_ERROR_HANDLE, err_file);
    }
    return std::none_of(handles.begin(), handles.end(), [](HANDLE h) { return h == INVALID_HANDLE_VALUE; });
  }
};

// The POSIX signal a Windows exception status stands for.
int signal_of(DWORD code) {
  if ((code & 0xC0000000u) != 0xC0000000u) return 0;
  return code == EXCEPTION_ACCESS_VIOLATION ? 11 : 6;
}

}  // namespace

program_result run_program(const program_call& call) {
  program_result result;
  if (!call.limits.empty() || call.out.how == output_to::kind::terminal) return result;
  child_streams streams;
  if (!streams.open(call)) return result;

  std::wstring line;
  append_quoted(line, wide(call.argv0.empty() ? call.program : call.argv0));
  for (const auto& argument : call.arguments) {
    line.push_back(L' ');
    append_quoted(line, wide(argument));
  }
  std::wstring environment = environment_of(call);
  const std::wstring application = wide_path(call.program);
  const std::wstring folder = wide_path(call.folder);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = streams.handles[0];
  startup.hStdOutput = streams.handles[1];
  startup.hStdError = streams.handles[2];
  PROCESS_INFORMATION process{};
  if (CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                     environment.data(), folder.empty() ? nullptr : folder.c_str(), &startup, &process) == 0)
    return result;
  CloseHandle(process.hThread);
  result.started = true;
  const DWORD limit = call.timeout_seconds == 0 ? INFINITE : call.timeout_seconds * 1000u;
  if (WaitForSingleObject(process.hProcess, limit) == WAIT_TIMEOUT) {
    TerminateProcess(process.hProcess, 0xC000013Au);
    WaitForSingleObject(process.hProcess, INFINITE);
    result.signal = 14;  // as SIGALRM ends a POSIX run
  } else {
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.signal = signal_of(code);
    if (result.signal == 0) result.exit_code = static_cast<int>(code & 0xFFu);
  }
  CloseHandle(process.hProcess);
  for (HANDLE& handle : streams.handles) {
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    handle = nullptr;
  }
  if (!streams.out_file.empty()) result.out = read_host_file(streams.out_file);
  if (!streams.err_file.empty()) result.err = read_host_file(streams.err_file);
  return result;
}

pid_t start_program(const program_call&) { return -1; }  // no test that needs it runs on Windows

}  // namespace krondell::test

// Helpers shared by the scanner tests: a temporary folder, test payloads,
// ZIP archives written with libarchive, and running a program.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace krondell::scan_test {

/// The EICAR test string, built at run time so no source file holds it whole.
std::string eicar();

/// The demo signature database (detects EICAR as Krondell.Test.EICAR).
std::string demo_signatures();

/// A fresh folder under the system temp folder, removed again on destruction.
class temp_folder {
public:
  temp_folder();
  ~temp_folder();
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }
  /// Writes content to a file below this folder (parents made) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

private:
  std::filesystem::path path_;
};

struct zip_member {
  std::string name;
  std::string content;
};

/// A ZIP archive in memory; with a passphrase every member is ZipCrypto-encrypted.
std::string make_zip(const std::vector<zip_member>& members, const std::string& passphrase = "");

std::string read_text(const std::filesystem::path& file);

/// Runs program with arguments and extra environment (an empty value
/// unsets the variable); returns its exit code, or -1 if it did not exit.
int run_program(const std::string& program, const std::vector<std::string>& arguments,
                const std::map<std::string, std::string>& environment);

/// Times a substring occurs in text.
std::size_t count_of(const std::string& text, const std::string& part);

}  // namespace krondell::scan_test

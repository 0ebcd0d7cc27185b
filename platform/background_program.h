// Programs that run beside this one for a while (a daemon a run needs for
// its duration), and the private temporary folder such a program works in.
// Both end with their owner: the program is stopped and the folder removed
// when the object goes, and the program dies with this process even when
// this process is killed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace krondell {

class background_program {
public:
  /// Starts the program at a host path with `arguments` (the first is its
  /// name) and the given environment ("NAME=value" each), its standard
  /// output and error going to the file log_path. nullptr, with
  /// `error` saying why, when it could not be started (and on a host that
  /// cannot run one beside this process).
  static std::unique_ptr<background_program> start(const std::string& host_path,
                                                   const std::vector<std::string>& arguments,
                                                   const std::vector<std::string>& environment,
                                                   const std::string& log_path, std::string& error);
  /// Whether this host can run a program beside this process.
  static bool available();
  ~background_program();
  background_program(const background_program&) = delete;
  background_program& operator=(const background_program&) = delete;

  /// Whether it still runs.
  bool running() const;
  /// Asks it to end, waits a few seconds for it, then kills it.
  void stop();
  /// The host's number for it.
  std::int64_t id() const { return id_; }

  /// Takes over a program start_program started.
  explicit background_program(std::int64_t id) : id_(id) {}

private:
  std::int64_t id_;
  bool stopped_ = false;
};

/// A new folder only this user may enter, under the host's folder for
/// temporary files; removed with all it holds when the object goes.
class temporary_folder {
public:
  /// nullptr when none could be made.
  static std::unique_ptr<temporary_folder> make(const std::string& prefix);
  ~temporary_folder();
  temporary_folder(const temporary_folder&) = delete;
  temporary_folder& operator=(const temporary_folder&) = delete;

  const std::string& path() const { return path_; }
  /// A host path inside it.
  std::string inside(const std::string& name) const { return path_ + "/" + name; }
  /// Makes a subfolder; false when it could not.
  bool make_folder(const std::string& name) const;
  /// Puts a file at `name` (a path inside) that shows the host file
  /// `target`: a symbolic link, or a copy where no link can be made.
  bool link_or_copy(const std::string& target, const std::string& name) const;
  /// Writes a new text file at `name` (a path inside).
  bool write_text(const std::string& name, const std::string& text) const;

  /// Like make, with this process named as its owner in a file inside
  /// (OWNER.TXT), so that a later one finds it when this process was killed
  /// before it could remove it.
  static std::unique_ptr<temporary_folder> make_owned(const std::string& prefix);
  /// Removes the folders of `prefix` beside this one whose owner is a
  /// process of this host that is gone; how many it removed. Folders with
  /// no owner named (one being made this moment) are left alone.
  std::size_t remove_abandoned(const std::string& prefix) const;

  /// Takes over a folder the host just made.
  explicit temporary_folder(std::string path) : path_(std::move(path)) {}

private:
  std::string path_;
};

/// Waits this long: the step of a bounded poll.
void pause_for(std::chrono::milliseconds step);

}  // namespace krondell

// PKUNZIP.EXE against libarchive's ZIP reader on every fixture ZIP: the
// contents each produces (as a multiset of SHA-256) may differ only where
// one of them refused a member for a sound reason.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tool_test_support.h"

namespace krondell::test {
namespace {

namespace fs = std::filesystem;

// The refusals PKUNZIP may make, each standing for what it means.
const std::map<std::string, std::string> sound_refusals = {
    {"encrypted", "encrypted"},
    {"unsupported method", "unsupported method"},
    {"damaged data", "damaged"},
    {"truncated data", "damaged"},
    {"CRC error (damaged or encrypted)", "damaged"},
    {"corrupt zip directory", "damaged"},
    {"unsupported zip variant", "unsupported method"},
    {"more than one end record", "ambiguity"},
    {"local header holds another name", "ambiguity"},
    {"local header names another method", "ambiguity"},
    {"local header states another CRC", "ambiguity"},
    {"local header states other sizes", "ambiguity"},
    {"shares its local header with another entry", "ambiguity"},
    {"overlaps the entry before it", "ambiguity"},
    {"past the end record's entry count", "ambiguity"},
    {"bytes after the last central record", "ambiguity"},
    {"an end record whose comment does not fit in the file", "ambiguity"},
    {"a second central directory", "ambiguity"},
    {"not in the other central directory", "ambiguity"},
    {"a local entry no central entry names", "ambiguity"},
    {"the end record and the ZIP64 end record disagree", "ambiguity"},
    {"not in the directory the end record states", "ambiguity"},
};

bool is_zip_like(const fs::path& file) {
  std::string extension = file.extension().string();
  for (auto& ch : extension) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return extension == ".ZIP" || (extension == ".EXE" && file.parent_path().filename() == "sfx");
}

// Each ZIP under `root` once, by its path under it, unless `found` has
// that path already or it is under `skip`.
void add_zips(std::map<std::string, fs::path>& found, const fs::path& root, const std::string& skip = {}) {
  if (!fs::is_directory(root)) return;
  for (const auto& item : fs::recursive_directory_iterator(root)) {
    const std::string label = fs::relative(item.path(), root).generic_string();
    if (item.is_regular_file() && is_zip_like(item.path()) && (skip.empty() || label.rfind(skip, 0) != 0))
      found.emplace(label, item.path());
  }
}

// The ZIPs kept in the repository: tests/fixtures and the collection's
// copies (the same paths as in the shared folder).
std::map<std::string, fs::path> repository_zips() {
  std::map<std::string, fs::path> found;
  add_zips(found, test_fixtures(), "collection/");
  add_zips(found, collection_fixtures());
  return found;
}

// The ZIPs only the shared folder has: the GPL ones of the collection, or
// those of its outside/ folder (other projects' test archives, with no
// manifest).
std::map<std::string, fs::path> shared_only_zips(bool outside) {
  const std::map<std::string, fs::path> kept = repository_zips();
  std::map<std::string, fs::path> found;
  add_zips(found, shared_fixtures());
  std::erase_if(found, [&kept, outside](const auto& item) {
    return kept.count(item.first) != 0 || (item.first.rfind("outside/", 0) == 0) != outside;
  });
  return found;
}

struct reading {
  std::vector<std::string> contents;  // SHA-256 of each member, sorted
  std::vector<std::string> refusals;  // one reason per member not read
};

struct archive_free {
  void operator()(archive* a) const { archive_read_free(a); }
};

// libarchive's reading: a member's data, a link's text; folders skipped.
// By the central directory, or streaming from local record to local record.
reading read_with_libarchive(const fs::path& file, bool streaming = false) {
  reading out;
  std::unique_ptr<archive, archive_free> a(archive_read_new());
  if (streaming) {
    archive_read_support_format_zip_streamable(a.get());
  } else {
    archive_read_support_format_zip(a.get());
  }
  if (archive_read_open_filename(a.get(), file.c_str(), 65536) != ARCHIVE_OK) {
    out.refusals.push_back("not readable");
    return out;
  }
  archive_entry* entry = nullptr;
  int status = ARCHIVE_OK;
  while ((status = archive_read_next_header(a.get(), &entry)) == ARCHIVE_OK || status == ARCHIVE_WARN) {
    if (archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      out.contents.push_back(sha256_hex(target != nullptr ? target : ""));
      continue;
    }
    std::string data;
    char buffer[65536];
    la_ssize_t n = 0;
    while ((n = archive_read_data(a.get(), buffer, sizeof buffer)) > 0) data.append(buffer, static_cast<std::size_t>(n));
    if (n < 0) {
      out.refusals.push_back(archive_error_string(a.get()) != nullptr ? archive_error_string(a.get()) : "error");
      if (n == ARCHIVE_FATAL) return out;
      continue;
    }
    out.contents.push_back(sha256_hex(data));
  }
  if (status != ARCHIVE_EOF) out.refusals.push_back("directory not readable");
  std::sort(out.contents.begin(), out.contents.end());
  return out;
}

// libarchive's reading by the directory, or when it cannot find one (as in
// a ZIP64 archive Info-ZIP streamed to a pipe) its streaming reading.
reading read_with_libarchive_either_way(const fs::path& file) {
  reading by_directory = read_with_libarchive(file);
  if (!by_directory.contents.empty() || by_directory.refusals != std::vector<std::string>{"directory not readable"})
    return by_directory;
  return read_with_libarchive(file, true);
}

// The reasons in PKUNZIP's "NAME: not unpacked (REASON)" lines and in its
// whole-archive refusal.
std::vector<std::string> pkunzip_refusals(const std::string& log) {
  std::vector<std::string> reasons;
  std::istringstream lines(log);
  std::string line;
  const std::string marker = ": not unpacked (";
  while (std::getline(lines, line)) {
    const std::size_t at = line.find(marker);
    if (at != std::string::npos && line.back() == ')') {
      reasons.push_back(line.substr(at + marker.size(), line.size() - at - marker.size() - 1));
    } else if (line.find(" is damaged (") != std::string::npos) {
      reasons.push_back("corrupt zip directory");
    } else if (line.find("uses a ZIP feature not supported") != std::string::npos) {
      reasons.push_back("unsupported zip variant");
    }
  }
  return reasons;
}

std::vector<std::string> missing_from(const std::vector<std::string>& have, const std::vector<std::string>& other) {
  std::vector<std::string> missing;
  std::set_difference(have.begin(), have.end(), other.begin(), other.end(), std::back_inserter(missing));
  return missing;
}

void compare_with_libarchive(const std::map<std::string, fs::path>& zips) {
  ASSERT_FALSE(zips.empty());
  std::map<std::string, std::size_t> by_reason;
  std::map<std::string, std::size_t> libarchive_by_reason;
  std::size_t members_agreeing = 0;
  for (const auto& [label, file] : zips) {
    SCOPED_TRACE(label);
    temp_folder temp;
    const unpack_result ours = unpack(KRONDELL_PKUNZIP_EXE, file, temp.path() / "OUT");
    const std::vector<std::string> refusals = pkunzip_refusals(read_host_file(temp.path() / "tool.log"));
    const reading theirs = read_with_libarchive_either_way(file);
    for (const auto& reason : refusals) {
      const auto sound = sound_refusals.find(reason);
      EXPECT_NE(sound, sound_refusals.end()) << "refused for an unlisted reason: " << reason;
      if (sound != sound_refusals.end()) ++by_reason[sound->second];
    }
    for (const auto& reason : theirs.refusals) ++libarchive_by_reason[reason];
    // What libarchive read and PKUNZIP did not, PKUNZIP refused; the
    // reverse, libarchive refused.
    EXPECT_LE(missing_from(theirs.contents, ours.left.clean).size(), refusals.size());
    EXPECT_LE(missing_from(ours.left.clean, theirs.contents).size(), theirs.refusals.size());
    members_agreeing += ours.left.clean.size() - missing_from(ours.left.clean, theirs.contents).size();
    // Info-ZIP's ZIP64 archives hold nothing either reader may refuse.
    if (label.rfind("zip64/", 0) == 0) {
      EXPECT_EQ(ours.code, 0);
      EXPECT_EQ(ours.left.clean, theirs.contents);
      EXPECT_TRUE(theirs.refusals.empty());
    }
  }
  std::ostringstream figures;
  figures << zips.size() << " archives compared, " << members_agreeing << " members alike; PKUNZIP refusals:";
  for (const auto& [reason, count] : by_reason) figures << ' ' << reason << '=' << count;
  figures << "; libarchive refusals:";
  for (const auto& [reason, count] : libarchive_by_reason) figures << " [" << reason << "]=" << count;
  ::testing::Test::RecordProperty("figures", figures.str());
  std::printf("%s\n", figures.str().c_str());
}

TEST(PkunzipDifferential, EveryDifferenceFromLibarchiveIsASoundRefusal) {
  compare_with_libarchive(repository_zips());
}

TEST(PkunzipDifferentialFromShared, EveryDifferenceFromLibarchiveIsASoundRefusal) {
  KRONDELL_NEED_SHARED_FIXTURES();
  compare_with_libarchive(shared_only_zips(false));
}

// Other projects' test ZIPs, valid, damaged and hostile alike, with no
// list of what each holds: where PKUNZIP reports success it unpacked at
// least what libarchive read; anything less it reports, as a refusal of
// the whole archive or as evidence beside what it unpacked, so the upload
// never reads clean. Its reasons there need not be the ones above.
TEST(PkunzipDifferentialFromShared, OutsideZipsNeverLoseAMemberSilently) {
  KRONDELL_NEED_SHARED_FIXTURES();
  const auto zips = shared_only_zips(true);
  ASSERT_FALSE(zips.empty());
  std::size_t whole = 0;
  std::size_t reported = 0;
  for (const auto& [label, file] : zips) {
    SCOPED_TRACE(label);
    temp_folder temp;
    const unpack_result ours = unpack(KRONDELL_PKUNZIP_EXE, file, temp.path() / "OUT");
    const reading theirs = read_with_libarchive_either_way(file);
    if (ours.code == 0) {
      ++whole;
      EXPECT_TRUE(missing_from(theirs.contents, ours.left.clean).empty()) << "a member libarchive read is missing";
      EXPECT_TRUE(ours.left.evidence.empty());
    } else {
      ++reported;
      EXPECT_TRUE(ours.left.clean.empty() || !ours.left.evidence.empty()) << "members unpacked, status " << ours.code << ", no evidence";
    }
  }
  std::printf("%zu outside ZIPs: %zu unpacked whole, %zu reported\n", zips.size(), whole, reported);
}

}  // namespace
}  // namespace krondell::test

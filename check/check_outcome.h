// What checking one upload came to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "file_kind.h"

namespace krondell {

/// True for the scanner results that are verdicts: 0 nothing found, 1 found.
inline bool is_verdict(int scan_status) { return scan_status == 0 || scan_status == 1; }

/// What the scanner found, and where it sat.
struct finding {
  std::string chain;  // the upload, the archives around it, the member as stored
  std::string name;   // the signature, or why it could not be unpacked
  bool evidence = false;
};

enum class check_verdict {
  clean,                 // scanned, nothing found
  possible_virus,        // scanned, the scanner found something
  could_not_scan,        // the scanner ran but gave no verdict
  unable_to_decompress,  // nothing to scan: unpacking failed, or no room for the paths
  changed,               // the board's file was written to, replaced or removed while it was checked: no check
};

struct check_outcome {
  std::string upload;     // its DOS path
  std::string host_path;  // its host path, when the DOS path shows an alias (else empty)
  FileKind kind = FileKind::none;
  bool unpacked = false;        // taken as an archive (ZIP, ARC or self-extractor): the scratch folder is scanned
  bool self_extractor = false;  // an .EXE holding the self-extractor's text
  bool nothing_unpacked = false;  // an archive that gave nothing: scanned as itself only
  bool no_unpacker = false;       // an archive kind nothing here unpacks: scanned as itself only
  std::string missing_unpacker;   // the program that unpacks it (or an archive inside) is not here: no check
  bool evidence_lost = false;     // what was not unpacked could not be put on record for the scanner
  int nested_archives = 0;      // archives found inside and unpacked in turn
  bool scan_went_ahead = false;
  int scan_status = -1;  // the scanner's result word when it went ahead
  std::string report_path;
  std::uint64_t report_start = 0;  // the report's size before this scan: what follows is this scan's
  std::string quarantined_to;      // where the upload was moved (host path), when it was
  std::string not_moved;           // why an upload due for quarantine stays, when it does
  std::string copied_to;           // where a copy of it was kept (host path), when one was (the board's file stays)
  std::vector<finding> findings;   // what this scan's report names
  std::string scan_failure;        // why the scanner's engine stopped (a clamd that did not answer), when it says
  std::string scan_warning;        // what the scanner's report says the sysop should know of its engine
  std::size_t unpacked_files = 0;  // files that came out of it
  std::string sha256;              // of the bytes checked: the copy taken of the upload (empty when none was)
  std::uint64_t size = 0;          // how many bytes that copy holds
  bool changed_while_checked = false;  // the board's file is no longer the one copied

  /// Whether the scanner named a virus, not only what could not be unpacked.
  bool virus_found() const {
    if (scan_status != 1) return false;
    for (const finding& found : findings)
      if (!found.evidence) return true;
    return findings.empty();  // a scanner that said so, and named nothing
  }

  check_verdict verdict() const {
    if (changed_while_checked) return check_verdict::changed;
    if (!scan_went_ahead) return check_verdict::unable_to_decompress;
    // Not unpacked for want of its program: only a virus found counts.
    if (!missing_unpacker.empty() && !virus_found()) return check_verdict::unable_to_decompress;
    // Unpacking failed: only what the scanner finds in the file itself
    // counts; finding nothing is no check.
    if ((nothing_unpacked || evidence_lost) && scan_status != 1) return check_verdict::unable_to_decompress;
    if (!is_verdict(scan_status)) return check_verdict::could_not_scan;
    if (scan_status == 1) return check_verdict::possible_virus;
    return no_unpacker ? check_verdict::unable_to_decompress : check_verdict::clean;
  }
  /// A check with a verdict is recorded in the log; any other is retried.
  /// An archive nothing here unpacks is recorded once scanned: no later run
  /// can do better. One whose unpacker is missing is not: a later run, with
  /// the program there, can.
  bool complete() const {
    if (changed_while_checked) return false;
    // A missing unpacker is no check: tried again until it is there.
    if (!missing_unpacker.empty()) return verdict() == check_verdict::possible_virus;
    if (no_unpacker) return scan_went_ahead && is_verdict(scan_status);
    const check_verdict result = verdict();
    return result == check_verdict::clean || result == check_verdict::possible_virus;
  }
};

}  // namespace krondell

// The archive a clamd is asked about at the start of each scan: whether it
// alerts on encrypted files. clamd passes an encrypted archive as OK
// unless its clamd.conf says "AlertEncrypted yes", and the setting lives
// with clamd, out of SCAN's sight (on another machine, or a Windows
// service's file): what it answers for a tiny encrypted ZIP tells.
#pragma once

#include <string>
#include <string_view>

namespace krondell {

/// The one member's name: a stand-in clamd in the tests knows the probe by it.
inline constexpr std::string_view encryption_probe_member = "KRONDELL.PRB";

/// A ZIP of one stored member marked encrypted (PKWARE's flag bit 0), 139
/// bytes made here: a clamd that alerts on encrypted archives answers it
/// "Heuristics.Encrypted.Zip FOUND", one that does not answers "OK".
std::string encryption_probe_archive();

/// Whether a signature clamd gave is its alert on an encrypted file
/// ("Heuristics.Encrypted.Zip", ".PDF", ...).
bool is_encrypted_alert(std::string_view signature);

/// What the report, the screen and the sysop's block say of a clamd that
/// did not alert on the probe.
inline constexpr const char* no_encrypted_alert_warning =
    "clamd does not alert on encrypted files: set AlertEncrypted yes in its clamd.conf";

/// The report's line for a warning about the engine, before the words.
inline constexpr const char* engine_warning_key = "Engine warning: ";

}  // namespace krondell

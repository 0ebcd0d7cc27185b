// Where the test archives are. The repository keeps, in tests/fixtures/
// collection, every archive of the shared fixture collection whose licence
// allows it, at the same relative paths and with the manifests cut to them;
// the shared collection beside the checkout also holds the GPL and LGPL
// archives, and a clone may not have it. Tests over the repository's
// archives always run; a test that needs the shared folder starts with
// KRONDELL_NEED_SHARED_FIXTURES() and its suite's name ends in FromShared.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/manifest.h"

namespace krondell::test {

/// tests/fixtures of this repository.
std::filesystem::path test_fixtures();
/// tests/fixtures/collection: the shared collection's archives kept here.
std::filesystem::path collection_fixtures();
/// The shared fixture collection (KRONDELL_SHARED_FIXTURES_DIR when the
/// build was configured); it may not exist.
std::filesystem::path shared_fixtures();
/// The demo signature database (detects EICAR as Krondell.Test.EICAR).
std::filesystem::path demo_signatures();

/// The collection's manifests: ZIP, self-extractors and ARC; the other
/// formats.
inline constexpr const char* archives_manifest = "MANIFEST.tsv";
inline constexpr const char* formats_manifest = "MANIFEST-formats.tsv";

/// A collection archive by its manifest path ("lzh/lh_lha213_lh5.lzh"):
/// the repository's copy when there is one, else the shared folder's file.
std::filesystem::path fixture_path(const std::string& archive);

/// The rows of a manifest for the archives kept in the repository.
std::vector<manifest_row> repository_manifest(const std::string& name);
/// The rows of the shared folder's manifest for the archives only it has
/// (the GPL and LGPL ones); nothing when the folder is missing.
std::vector<manifest_row> shared_only_manifest(const std::string& name);

/// Empty when the shared folder is there, else why a test that needs it
/// cannot run.
std::string shared_fixtures_missing();
/// Whether a missing shared folder fails the tests that need it instead of
/// skipping them: when the environment variable CI is "true", so that a CI
/// run cannot pass without checking every archive.
bool shared_fixtures_required();

}  // namespace krondell::test

/// At the top of a test body that needs the shared folder: skips the test
/// with a message saying what is missing where, or fails it under CI.
#define KRONDELL_NEED_SHARED_FIXTURES()                                                    \
  do {                                                                                     \
    if (const std::string krondell_missing_ = ::krondell::test::shared_fixtures_missing(); \
        !krondell_missing_.empty()) {                                                      \
      if (::krondell::test::shared_fixtures_required())                                    \
        FAIL() << krondell_missing_ << "; CI is true, so this fails instead of skipping";  \
      GTEST_SKIP() << krondell_missing_;                                                   \
    }                                                                                      \
  } while (false)

#include "support/fixtures.h"

#include <cstdlib>
#include <set>
#include <string_view>

namespace krondell::test {

namespace fs = std::filesystem;

fs::path test_fixtures() { return KRONDELL_TEST_FIXTURES; }
fs::path collection_fixtures() { return test_fixtures() / "collection"; }
fs::path shared_fixtures() { return KRONDELL_SHARED_FIXTURES; }
fs::path demo_signatures() { return test_fixtures() / "signatures" / "krondell-demo.ndb"; }

fs::path fixture_path(const std::string& archive) {
  const fs::path kept = collection_fixtures() / archive;
  if (fs::exists(kept)) return kept;
  return shared_fixtures() / archive;
}

std::vector<manifest_row> repository_manifest(const std::string& name) {
  return read_manifest(collection_fixtures() / name);
}

std::vector<manifest_row> shared_only_manifest(const std::string& name) {
  std::set<std::string> kept;
  for (const manifest_row& row : repository_manifest(name)) kept.insert(row.archive);
  std::vector<manifest_row> rows = read_manifest(shared_fixtures() / name);
  std::erase_if(rows, [&kept](const manifest_row& row) { return kept.count(row.archive) != 0; });
  return rows;
}

std::string shared_fixtures_missing() {
  const fs::path folder = shared_fixtures();
  std::error_code error;
  if (fs::is_regular_file(folder / archives_manifest, error) && fs::is_regular_file(folder / formats_manifest, error))
    return {};
  return "needs ../shared/fixtures (the GPL and LGPL archives kept outside the repository), not found at " +
         folder.string() + "; configure with -DKRONDELL_SHARED_FIXTURES_DIR=<folder> to name it";
}

bool shared_fixtures_required() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

}  // namespace krondell::test

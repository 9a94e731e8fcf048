// The gaps a scan reports: their order, exact texts and suggested sources, and when a root looks
// like the parent folder of a single repository.
#include "services/scan/scan_gaps.hpp"

#include <gtest/gtest.h>

#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::scan::scan_gaps_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

// The order of the gaps is kept, so comparing the result also checks the order in which they are
// reported.
std::vector<std::string> categories(const std::vector<ScanGap>& gaps) {
    std::vector<std::string> out;
    for (const auto& gap : gaps) out.push_back(gap.category);
    return out;
}

TEST(BuildScanGaps, NothingPresentGivesFiveGapsWithTheirTexts) {
    const kestrune::testing::TempFolder root("scan-gaps");
    const auto gaps = build_scan_gaps(root.path(), {});
    // suggested_sources is a JSON array held as text, so its spacing and order count. With an
    // empty root the architecture gap still suggests README.md.
    const std::vector<ScanGap> expected = {
        {"architecture", "No architecture documentation found", R"(["README.md"])"},
        {"spec", "No specification or requirements documentation found", R"(["README.md","docs/"])"},
        {"doc", "No documentation files found at all", R"(["README.md"])"},
        {"schema", "No database schema found (Prisma, Drizzle, Django models, etc.)",
         R"(["prisma/schema.prisma","src/db/","models/"])"},
        {"environment", "No environment template found (.env.example)", R"([".env.example",".env.template"])"},
    };
    EXPECT_EQ(gaps, expected);

    const ScanPresence all{.architecture = true, .spec = true, .documents = true, .schema = true, .environment = true};
    EXPECT_TRUE(build_scan_gaps(root.path(), all).empty());
    // Flags that are not named stay false, so leaving out spec, schema and environment is what
    // makes those three gaps appear.
    EXPECT_EQ(categories(build_scan_gaps(root.path(), {.architecture = true, .documents = true})),
              (std::vector<std::string>{"spec", "schema", "environment"}));
}

TEST(BuildScanGaps, ArchitectureSuggestionsFollowTheRootInAFixedOrder) {
    const kestrune::testing::TempFolder root("scan-gaps");
    // The names on disk differ in case from the suggestions, which are written in fixed spellings:
    // SRC becomes "src/" and readme.MD becomes "README.md".
    fs::create_directory(root / "SRC");
    write_text(root / "Docs");  // a file named docs counts as well
    write_text(root / "readme.MD");
    // With the other four flags set, only the architecture gap is left, so gaps[0] is known to be
    // that one.
    const ScanPresence others{.spec = true, .documents = true, .schema = true, .environment = true};
    const auto gaps = build_scan_gaps(root.path(), others);
    ASSERT_EQ(gaps.size(), 1u);
    EXPECT_EQ(gaps[0].suggested_sources, R"(["README.md","docs/","src/"])");
}

TEST(SingleRepositoryFolder, OnlyARootHoldingOneCheckoutAndNoProjectFiles) {
    const ScanPresence all{.architecture = true, .spec = true, .documents = true, .schema = true, .environment = true};
    // folders is for folders without files in them, and an empty folder value means that no
    // structure gap is expected. In the row with a second folder, app is still the only checkout,
    // but other also counts as a candidate, and two candidates rule out a single repository.
    // notes.txt at the root does no harm, whereas notes.RST counts as a document, ignoring case.
    const struct {
        std::string_view name;
        std::vector<std::string_view> files;
        std::vector<std::string_view> folders;
        std::optional<std::string> folder;
    } cases[] = {
        {"one checkout", {"app/.git/HEAD"}, {}, "app"},
        {"a .git file counts", {"app/.git"}, {}, "app"},
        {"hidden folders and ignored names are no candidates",
         {"app/.git/HEAD", ".idea/x", "node_modules/x", "notes.txt"}, {}, "app"},
        {"a language marker at the root", {"app/.git/HEAD", "cargo.TOML"}, {}, std::nullopt},
        {"package.json at the root", {"app/.git/HEAD", "Package.json"}, {}, std::nullopt},
        {"a document at the root", {"app/.git/HEAD", "notes.RST"}, {}, std::nullopt},
        {"a second folder", {"app/.git/HEAD"}, {"other"}, std::nullopt},
        {"the root is a checkout itself", {"app/.git/HEAD", ".git/HEAD"}, {}, std::nullopt},
        {"the only folder is no checkout", {"app/src/main.rs"}, {}, std::nullopt},
        {"an empty root", {}, {}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a fresh root, since a marker or folder left by an earlier row would change
        // the outcome of the next.
        const kestrune::testing::TempFolder root("scan-gaps");
        for (const auto file : c.files) write_text(root / file);
        for (const auto folder : c.folders) fs::create_directories(root / folder);
        EXPECT_EQ(single_repository_folder(root.path()), c.folder);
        // All presence flags are set, so a structure gap is the only one that can be reported
        // here.
        const auto gaps = build_scan_gaps(root.path(), all);
        if (!c.folder) {
            EXPECT_TRUE(gaps.empty());
            continue;
        }
        // A failure here ends the whole test, not just this row, because gaps[0] must not be read
        // from an empty list. The trace above names the row.
        ASSERT_EQ(gaps.size(), 1u);
        EXPECT_EQ(gaps[0].category, "structure");
        EXPECT_EQ(gaps[0].description, "This folder contains a single repository at '" + *c.folder +
                                           "/' \u2014 the import root looks one level too high. Re-import from that "
                                           "folder for full coverage.");
        // The suggested source is the bare folder name, ["app"], while the description writes it
        // with a slash, 'app/'.
        EXPECT_EQ(gaps[0].suggested_sources, "[\"" + *c.folder + "\"]");
    }
}

TEST(SingleRepositoryFolder, LinksAreNoCandidatesAndAnUnreadableRootGivesNoGap) {
    const kestrune::testing::TempFolder root("scan-gaps");
    const kestrune::testing::TempFolder outside("scan-gaps-out");
    write_text(outside / "repo/.git/HEAD");
    write_text(root / "app/.git/HEAD");
    fs::create_directory_symlink(outside / "repo", root / "linked");  // not a second candidate
    // A real Cargo.toml at the root would make the result nullopt, as the cargo.TOML row in the
    // test above shows, so getting "app" proves that the link was passed over.
    fs::create_symlink(outside / "repo", root / "Cargo.toml");          // a linked marker counts for nothing
    EXPECT_EQ(single_repository_folder(root.path()), "app");
    EXPECT_EQ(single_repository_folder(root / "missing"), std::nullopt);
    // A root that cannot be read adds no structure gap, but the five gaps that follow from the
    // flags are still reported, in their usual order.
    EXPECT_EQ(categories(build_scan_gaps(root / "missing", {})),
              (std::vector<std::string>{"architecture", "spec", "doc", "schema", "environment"}));
}

}  // namespace
}  // namespace kestrune::services::scan::scan_gaps_test

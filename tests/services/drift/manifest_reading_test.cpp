// Reading manifests for a drift check: readable, unreadable (declares what the readers cannot
// read) or left out, and the report's note on the unreadable ones.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "services/drift/manifest_declarations.hpp"
#include "services/drift/manifest_reading.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::drift {
namespace {

// `declares` is the expected answer to whether the text lists dependencies. This is separate from
// whether those dependencies can be parsed: broken JSON may still declare some.
struct DeclarationCase {
    const char* path;
    const char* text;
    bool declares;
};

TEST(ManifestDeclarations, OneTestPerFileName) {
    // For valid JSON the answer needs a non-empty object: `{"a":null}` counts, `{}` and `[1]` do
    // not. For broken JSON an opened dependency object is enough, even with nothing after the
    // brace. In requirements files, comments and option lines starting with `-` do not count, but
    // a Git URL does. A Gradle block must open on the same line as `dependencies`, and lines after
    // it has closed are ignored. In TOML any entry in a dependency table counts, whatever its
    // value, and so does `dependencies` listed under `dynamic`.
    const std::vector<DeclarationCase> cases = {
        // package.json
        {"package.json", "{\"dependencies\": {\"a\": 1", true},
        {"package.json", "{\"devDependencies\": {", true},
        {"package.json", "{\"name\": \"broken\"", false},
        {"package.json", R"({"dependencies":{}})", false},
        {"package.json", R"({"dependencies":{"a":1}})", true},
        {"package.json", R"({"devDependencies":{"a":null}})", true},
        {"package.json", R"({"dependencies":[1]})", false},
        {"package.json", "[1, 2]", false},
        {"package.json", "{}", false},
        // requirements.txt
        {"requirements.txt", "# only comments\n-r base.txt\n  --index-url x\n\n", false},
        {"requirements.txt", "# c\ngit+https://example.com/x.git\n", true},
        // build.gradle
        {"build.gradle", "dependencies {\n    // nothing yet\n}\n", false},
        {"build.gradle", "dependencies {\n    implementation project(':core')\n}\n", true},
        {"build.gradle", "dependencies {   }\n", false},
        {"build.gradle", "dependencies { implementation libs.okio }\n", true},
        {"build.gradle", "dependencies { // later }\n", false},
        {"build.gradle", "dependencies {\n  # hash\n  /\n}\n", true},
        {"build.gradle.kts", "plugins { id(\"x\") }\nrepositories {\n  mavenCentral()\n}\n", false},
        {"build.gradle", "dependencies\n{\n  x\n}\n", false},
        {"build.gradle", "dependencies {\n}\nimplementation libs.x\n", false},
        // pyproject.toml and Cargo.toml
        {"pyproject.toml", "[project]\nname = 'x'\ndependencies = []\n", false},
        {"pyproject.toml", "[project]\ndependencies = [\n  'git+https://example.com/x.git',\n]\n", true},
        {"pyproject.toml", "[project]\ndependencies = [  # none\n]\n", false},
        {"pyproject.toml", "[project]\ndynamic = ['version', 'dependencies']\n", true},
        {"pyproject.toml", "[project]\ndynamic = ['version']\n", false},
        {"pyproject.toml", "[project]\ndynamic = [\n'version',\ndynamic = ['readme']\n", false},
        {"pyproject.toml", "[project]\ndynamic = [\n'version',\ndynamic = ['dependencies']\n", true},
        {"pyproject.toml", "[dependency-groups]\ndev = [{include-group = 'x'}]\n", true},
        {"pyproject.toml", "[tool.black]\nline-length = 88\n", false},
        {"Cargo.toml", "[package]\nname = 'x'\n[dependencies]\n", false},
        {"Cargo.toml", "[dependencies]\n# serde = '1'\n// note\n", false},
        {"Cargo.toml", "[dependencies]\nserde = 1\n", true},
        {"Cargo.toml", "[target.'cfg(unix)'.dependencies]\nlibc = '0.2'\n", true},
        {"Cargo.toml", "[dependencies]\n[features]\ndefault = []\n", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(manifest_declares_dependencies(c.path, c.text), c.declares) << c.path << ": " << c.text;
    }
}

// Every line opens a list that is not closed. A scan that ran to the end of the text again for
// each opening would visit about 100000 * 100000 / 2, or five billion, lines, and the test would
// visibly hang.
TEST(ManifestDeclarations, ManyUnclosedValuesStayLinear) {
    std::string lines;
    for (int i = 0; i < 100000; ++i) lines += "dynamic = [ 'version',\n";
    EXPECT_FALSE(manifest_declares_dependencies("pyproject.toml", lines));
    // The single closing line at the very end turns the answer to true, which shows that the text
    // is read to its end and not cut off at some limit.
    EXPECT_TRUE(manifest_declares_dependencies("pyproject.toml", lines + "'dependencies']\n"));
}

class ManifestReadingTest : public ::testing::Test {
protected:
    // Creates missing parent folders, so tests can name nested paths directly. Binary mode keeps
    // the bytes as given, and the temporary stream is closed at the end of its statement, so the
    // file is complete before it is read.
    void write(const std::string& relative, std::string_view text) {
        const auto path = root_ / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    kestrune::testing::TempFolder root_{"drift-manifests"};
};

// Eleven paths are asked for. Three are readable, two are unreadable, and the other six appear in
// neither list: the non-UTF-8 file, the missing one, `Cargo.lock`, the two reached through links,
// and the one outside the root.
TEST_F(ManifestReadingTest, SortsManifestsIntoReadableAndUnreadable) {
    write("package.json", R"({"dependencies":{"react":"^17.0.2"}})");
    write("web/package.json", "{ \"dependencies\": { oops");  // broken, but lists dependencies
    write("docs/package.json", "{ broken");                   // broken, mentions none
    write("empty/package.json", R"({"dependencies":{}})");
    write("py/requirements.txt", "git+https://example.com/x.git\n");
    write("latin1/requirements.txt", "caf\xe9==1\n");  // not UTF-8: left out
    write("Cargo.lock", "[[package]]\n");
    std::filesystem::create_directories(root_ / "outside");
    write("outside/target/Cargo.toml", "[dependencies]\nserde = '1'\n");
    // The link's target lies inside the root and holds a valid manifest, so being left out is due
    // to the link itself and not to where it leads. The file link below tests the same for the
    // last part of a path.
    std::filesystem::create_symlink(root_ / "outside" / "target", root_ / "linked");
    std::filesystem::create_directories(root_ / "alias-dir");
    std::filesystem::create_symlink(root_ / "package.json", root_ / "alias-dir" / "package.json");

    const auto reading = read_manifests(
        root_.path(), {"package.json", "web/package.json", "docs/package.json", "empty/package.json",
                       "py/requirements.txt", "latin1/requirements.txt", "missing/Cargo.toml", "Cargo.lock",
                       "linked/Cargo.toml", "alias-dir/package.json", "../package.json"});

    ASSERT_EQ(reading.readable.size(), 3u);
    EXPECT_EQ(reading.readable[0].path, "package.json");
    // The version is stored without its range operator: `^17.0.2` becomes `17.0.2`.
    EXPECT_EQ(reading.readable[0].dependencies, (DependencyMap{{"react", "17.0.2"}}));
    // Broken text that mentions no dependencies counts as a readable manifest with an empty map,
    // so it causes no note in the report.
    EXPECT_EQ(reading.readable[1].path, "docs/package.json");
    EXPECT_TRUE(reading.readable[1].dependencies.empty());
    EXPECT_EQ(reading.readable[2].path, "empty/package.json");
    // Both lists keep the order in which the paths were passed in.
    EXPECT_EQ(reading.unreadable, (std::vector<std::string>{"web/package.json", "py/requirements.txt"}));
}

// Links are refused below the root only. The root itself may be one, and a root that does not
// exist gives an empty result instead of an error.
TEST_F(ManifestReadingTest, RootReachedThroughALinkIsRead) {
    write("real/package.json", R"({"dependencies":{"a":"1"}})");
    std::filesystem::create_symlink(root_ / "real", root_ / "via-link");
    const auto reading = read_manifests(root_ / "via-link", {"package.json"});
    ASSERT_EQ(reading.readable.size(), 1u);
    EXPECT_EQ(reading.readable[0].dependencies, (DependencyMap{{"a", "1"}}));
    EXPECT_TRUE(read_manifests(root_ / "gone", {"package.json"}).readable.empty());
}

TEST(ManifestReadingNotes, OneNotePerUnreadableManifestInOrder) {
    DriftReport report;
    // A diagnostic already in the report must survive and stay first; the notes are appended after
    // it, in the order of the given paths and with no spec reference.
    report.diagnostics.push_back(DriftDiagnostic{"engine", "earlier", std::nullopt});
    note_unreadable_manifests(report, {"web/package.json", "build.gradle"});
    EXPECT_EQ(report.diagnostics,
              (std::vector<DriftDiagnostic>{
                  {"engine", "earlier", std::nullopt},
                  {"manifests", "web/package.json declares dependencies this version cannot read; dependency checks skipped it",
                   std::nullopt},
                  {"manifests", "build.gradle declares dependencies this version cannot read; dependency checks skipped it",
                   std::nullopt},
              }));
}

}  // namespace
}  // namespace kestrune::services::drift

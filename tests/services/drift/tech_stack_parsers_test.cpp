// Dependency manifests: which files are manifests and what each reader takes from them.
#include <gtest/gtest.h>

#include "services/drift/skipped_extensions.hpp"
#include "services/drift/tech_stack_parsers.hpp"
#include "services/drift/tech_stack_pep621.hpp"

namespace kestrune::services::drift {
namespace {

// Feeds short manifest texts to parse_manifest_dependencies and compares the resulting
// name-to-version map with a literal one. The path passed along selects the reader, so a table of
// cases belongs to one file name; expect_cases walks the table and manifest_deps unwraps each
// result. Two outcomes must stay apart throughout: no result means the path is not a manifest,
// while an empty map means a manifest that yielded no dependencies. The later tests exercise the
// pieces on their own: a single requirement string, the stripping of version operators, and the
// file extensions that are skipped.
struct ManifestCase {
    const char* label;
    const char* text;
    DependencyMap expected;
};

// Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value. The
// empty-map fallback could equal a case that expects {}, but the failed EXPECT_TRUE still fails
// the test.
DependencyMap manifest_deps(std::string_view path, std::string_view text) {
    auto parsed = parse_manifest_dependencies(path, text);
    EXPECT_TRUE(parsed.has_value()) << path;
    return parsed.value_or(DependencyMap{});
}

// Whole maps are compared, so an unexpected extra dependency fails a case just as a missing one
// does. The cases of a table share one path, which is why the label goes into the message.
void expect_cases(std::string_view path, const std::vector<ManifestCase>& cases) {
    for (const auto& c : cases) EXPECT_EQ(manifest_deps(path, c.text), c.expected) << path << ": " << c.label;
}

TEST(DependencyManifests, RecognisedByExactFileName) {
    // The last path component decides, after either kind of slash, and its case matters.
    // "package.json/" fails because nothing follows the final slash, and the last entry holds
    // bytes that are not valid UTF-8, which must simply fail to match.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"Cargo.toml", true},
        {"web/package.json", true},
        {"services/api/requirements.txt", true},
        {"a\\build.gradle.kts", true},
        {"app/build.gradle", true},
        {"pyproject.toml", true},
        {"Package.json", false},
        {"cargo.toml", false},
        {"requirements-dev.txt", false},
        {"package.json/", false},
        {"package.json.bak", false},
        {"\xff/pack\xffge.json", false},
    };
    for (const auto& [path, manifest] : cases) {
        EXPECT_EQ(is_dependency_manifest(path), manifest) << path;
        // Empty text still has to produce a result for a recognised name, so has_value() answers
        // the same question as is_dependency_manifest and says nothing about the content.
        EXPECT_EQ(parse_manifest_dependencies(path, "").has_value(), manifest) << path;
    }
}

// These expectations describe a line reader, not a TOML parser. A header counts only when it is
// alone on its line, in any letter case, and [build-dependencies] closes the section before it.
// "*" stands for a dependency without a readable version: a path or workspace entry, or a table
// whose version is unquoted or unclosed. A plain value that is not a closed string, such as delta
// = 1, drops the entry altogether. In the continuation case the second line, features = ['x'] },
// must not become a dependency of its own.
TEST(DependencyManifests, CargoSectionLines) {
    expect_cases("Cargo.toml",
                 {
                     {"inline table version", "[dependencies]\nalpha = { version = '1.0', features = ['derive'] }\n",
                      {{"alpha", "1.0"}}},
                     {"workspace key", "[dependencies]\nbeta.workspace = true\n", {{"beta", "*"}}},
                     {"path table", "[dependencies]\ngamma = { path = '../gamma' }\n", {{"gamma", "*"}}},
                     {"number", "[dependencies]\ndelta = 1\n", {}},
                     {"own table", "[dependencies.alpha]\nversion = '9'\n", {}},
                     {"case of header", "[DEPENDENCIES]\na = \"1\"\n[build-dependencies]\nb = \"2\"\n", {{"a", "1"}}},
                     {"header with comment ends it", "[dependencies] # main\na = '1'\n", {}},
                     {"outside any section", "[package]\nname = 'x'\nversion = '0.1.0'\n", {}},
                     {"python skipped", "[dependencies]\npython = '3'\nPython = '3'\n", {}},
                     {"later line wins", "[dependencies]\na = '1'\n[dev-dependencies]\na = '2'\n", {{"a", "2"}}},
                     {"dotted version", "[dependencies]\nzeta.version = '>=2'\nEta.Version = '3'\n",
                      {{"zeta", "2"}, {"eta", "3"}}},
                     {"sub-key keeps a version", "[dependencies]\na = '1'\na.features = ['x']\n", {{"a", "1"}}},
                     {"unquoted table version", "[dependencies]\nb = { version = 1 }\nc = { version = '1.0 }\n",
                      {{"b", "*"}, {"c", "*"}}},
                     {"unclosed quote", "[dependencies]\nd = \"1.0\n", {}},
                     {"comment after value", "[dependencies]\nEpsilon = \"^0.4\" # pinned\n", {{"epsilon", "0.4"}}},
                     {"empty after operator", "[dependencies]\ne = '^'\n", {}},
                     {"comment and continuation lines",
                      "[dependencies]\n# f = '1'\ng = { version = '2',\n  features = ['x'] }\n", {{"g", "2"}}},
                     {"CRLF", "[workspace.dependencies]\r\nh = '1'\r\n", {{"h", "1"}}},
                 });
}

// devDependencies are applied after dependencies, so react ends as 18.3.0 and not 18.2.0. An
// operator with nothing behind it is stored here as an empty version, whereas the Cargo reader
// drops such an entry. Text that is not one complete JSON object gives an empty map, not a missing
// result.
TEST(DependencyManifests, PackageJson) {
    expect_cases("web/package.json",
                 {
                     {"devDependencies override",
                      R"({"dependencies":{"react":"^18.2.0"},"devDependencies":{"react":"18.3.0"}})",
                      {{"react", "18.3.0"}}},
                     {"names lower-cased, texts kept", R"({"dependencies":{"React":"^18.2.0","w":"workspace:*"}})",
                      {{"react", "18.2.0"}, {"w", "workspace:*"}}},
                     {"non-strings skipped", R"({"dependencies":{"n":1,"o":{"version":"1"}},"devDependencies":[]})", {}},
                     {"empty version stored", R"({"dependencies":{"a":"^"}})", {{"a", ""}}},
                     {"member given twice keeps the last", R"({"dependencies":{"a":"1","a":"2"}})", {{"a", "2"}}},
                     {"not JSON", "{not json", {}},
                     {"trailing characters", R"({"dependencies":{"a":"1"}} x)", {}},
                     {"not an object", R"([{"dependencies":{"a":"1"}}])", {}},
                 });
}

// Two sources are merged: lines under dependency headers, and requirement arrays found by parsing
// the TOML. The section lines take precedence, so attrs stays 22.0 although the array asks for
// 23.1. Among the arrays the first entry wins, with the optional groups visited by name: group a
// supplies rich 12 before b offers 13 and the dependency group offers 11. When the TOML does not
// parse, the section lines still count.
TEST(DependencyManifests, Pyproject) {
    expect_cases(
        "pyproject.toml",
        {
            {"poetry section", "[tool.poetry.dependencies]\npython = '^3.11'\nrequests = '^2.31'\n",
             {{"requests", "2.31"}}},
            {"section lines win over arrays",
             "[tool.poetry.dependencies]\nattrs = '22.0'\n[project]\ndependencies = ['attrs>=23.1', 'click']\n",
             {{"attrs", "22.0"}, {"click", "*"}}},
            {"array element", "[project]\nname = 'x'\ndependencies = ['attrs>=23.1']\n", {{"attrs", "23.1"}}},
            {"optional and groups by name, first wins",
             "[project.optional-dependencies]\nb = ['rich==13']\na = ['rich==12', 'pytest']\n"
             "[dependency-groups]\ndev = ['rich==11', {include-group = 'a'}, 'mypy>=1']\n",
             {{"rich", "12"}, {"pytest", "*"}, {"mypy", "1"}}},
            {"project.dependencies section header", "[project.dependencies]\nflask = '>=3'\n", {{"flask", "3"}}},
            {"not TOML keeps the section lines", "[tool.poetry.dependencies]\nrequests = '^2.31'\n[project\n",
             {{"requests", "2.31"}}},
        });
}

TEST(DependencyManifests, DeepNestingReadsAsNotParsing) {
    // A parser that recurses once per bracket could exhaust the stack at this depth. The expected
    // outcome is the one for unparsable text: nothing from package.json, and the flask line alone
    // from pyproject.toml.
    const std::string deep(100000, '[');
    EXPECT_TRUE(manifest_deps("package.json", "{\"dependencies\":" + deep).empty());
    EXPECT_EQ(manifest_deps("pyproject.toml", "[tool.poetry.dependencies]\nflask = '3'\n[project]\ndependencies = " + deep),
              (DependencyMap{{"flask", "3"}}));
}

// Here a later line replaces an earlier one, so a ends as 2, unlike the pyproject arrays where the
// first entry wins. Option lines, comments and bare URLs name no package and are passed over,
// while "lib @ URL" does name one and gets "*".
TEST(DependencyManifests, Requirements) {
    expect_cases("requirements.txt",
                 {
                     {"extras, several specifiers, markers",
                      "requests[security] >= 2.8.1, == 2.8.* ; python_version < '2.7'\n", {{"requests", "2.8.1"}}},
                     {"bare name", "flask\n", {{"flask", "*"}}},
                     {"upper bound only", "pkg<2\n", {{"pkg", "*"}}},
                     {"hash option", "Django==4.2 --hash=sha256:abc\n", {{"django", "4.2"}}},
                     {"direct reference", "lib @ https://example.com/lib.zip\n", {{"lib", "*"}}},
                     {"options, comments, URLs",
                      "# pinned\n-r other.txt\n-e .\ngit+https://example.com/x.git\n   # indented\n", {}},
                     {"continuation and later line", "a==1 \\\na==2\n", {{"a", "2"}}},
                     {"comment after requirement", "b>=3 # why\n", {{"b", "3"}}},
                 });
}

TEST(DependencyManifests, Pep508Requirements) {
    // The version is taken from the first specifier that can supply one; upper bounds and
    // exclusions cannot. "pkg<2,>=1.5" therefore gives 1.5, and "pkg<2" falls back to "*". Names
    // are lower-cased but keep their dots, underscores and hyphens. No value at all means the text
    // is no requirement, as with a path, or a name followed by something that cannot be a
    // specifier.
    const std::vector<std::pair<std::string, std::optional<Requirement>>> cases = {
        {"requests[security] >= 2.8.1, == 2.8.* ; python_version < '2.7'", Requirement{"requests", "2.8.1"}},
        {"flask", Requirement{"flask", "*"}},
        {"pkg<2", Requirement{"pkg", "*"}},
        {"pkg<2,>=1.5", Requirement{"pkg", "1.5"}},
        {"pkg!=1.1", Requirement{"pkg", "*"}},
        {"pkg (>=1.0)", Requirement{"pkg", "1.0"}},
        {"pkg===1.0", Requirement{"pkg", "1.0"}},
        {"pkg~=1.4", Requirement{"pkg", "1.4"}},
        {"pkg==", Requirement{"pkg", "*"}},
        {"Zope.Interface_x-y>1", Requirement{"zope.interface_x-y", "1"}},
        {"name @ file:///tmp/x", Requirement{"name", "*"}},
        {"pkg[extra", Requirement{"pkg", "*"}},
        {"pkg ; os_name == 'nt'", Requirement{"pkg", "*"}},
        {"./local/path", std::nullopt},
        {"pkg /opt/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(parse_pep508_requirement(text), expected) << text;
}

// A quoted coordinate is cut at its first two colons: the middle part is the name and the whole
// remainder the version, so "g:n:1.0:sources" gives n with 1.0:sources. Double quotes are tried
// before single ones, and the single ones get their turn if the double-quoted text has no colon.
// Comment markers are not recognised, so a commented-out line still declares its dependency.
TEST(DependencyManifests, Gradle) {
    expect_cases("build.gradle",
                 {
                     {"single quotes", "implementation 'org.sample:widget:31.1-jre'\n", {{"widget", "31.1-jre"}}},
                     {"plugin without coordinate", "id('org.example.plugin') version '1.9.0'\n", {}},
                     {"commented-out line still declares", "// testImplementation \"g:Old:1.0\"\n", {{"old", "1.0"}}},
                     {"classifier kept in version", "api \"g:n:1.0:sources\"\n", {{"n", "1.0:sources"}}},
                     {"two parts", "implementation 'g:n'\n", {}},
                     {"map notation", "implementation group: 'g', name: 'n', version: '1'\n", {}},
                     {"double quotes first", "api \"g:a:1\" // 'h:b:2'\n", {{"a", "1"}}},
                     {"double quotes without colon fall back", "api \"x\", 'g:c:3'\n", {{"c", "3"}}},
                     {"operator stripped", "api 'g:d:^2.0'\n", {{"d", "2.0"}}},
                 });
    EXPECT_EQ(manifest_deps("build.gradle.kts", "implementation(\"com.squareup:okio:3.4.0\")\n"),
              (DependencyMap{{"okio", "3.4.0"}}));
}

TEST(DependencyManifests, StripsExactlyOneOperator) {
    // Longer operators have to be tried before their own prefixes: taking "=" first would turn
    // "==1" into "=1". After one operator the rest stays as it is apart from surrounding blanks,
    // so "==>1" leaves ">1". "~>" is not an operator here, so just its "~" goes.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {">=1.0,<2.0", "1.0,<2.0"}, {">= 1.0", "1.0"}, {"~>1", ">1"},  {"===1", "1"}, {"==1", "1"},
        {"~=1.4", "1.4"},           {"!=2", "2"},      {"<=3", "3"},   {"^1.2", "1.2"}, {"=1", "1"},
        {"==>1", ">1"},             {" ~ 1 ", "1"},    {"*", "*"},     {"latest", "latest"},
        {"", ""},
    };
    for (const auto& [version, stripped] : cases) EXPECT_EQ(strip_version_operator(version), stripped) << version;
}

TEST(SkippedExtensions, BinaryAndLockFilesAreSkipped) {
    // The extension is compared without regard to case, and directories before the name do not
    // matter. package-lock.json is kept because its extension is json, whatever the rest of its
    // name says.
    EXPECT_TRUE(skipped_file_extensions("Cargo.lock"));
    EXPECT_TRUE(skipped_file_extensions("img/Logo.PNG"));
    EXPECT_FALSE(skipped_file_extensions(".lock"));  // a dot-file has no extension
    EXPECT_FALSE(skipped_file_extensions("package-lock.json"));
    EXPECT_FALSE(skipped_file_extensions("Makefile"));
}

}  // namespace
}  // namespace kestrune::services::drift

/*
 * Tests the manifest's text form, its reader and its file operations. The writer is held to exact
 * text, and the reader is run over tables of documents that differ from a valid one in one point:
 * it refuses damaged or duplicated known members but passes over unknown ones. Small helpers
 * assemble those documents from JSON fragments. The file tests use the temporary home and cover
 * the path choice, folder and file modes, replacement, removal and read errors.
 */
#include "manifest/manifest.hpp"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "manifest_fixture.hpp"
#include "util/time.hpp"

namespace kestrune::manifest {
namespace {

using namespace std::chrono;
using test::ManifestFixture;

// The text must be a valid RFC 3339 time, because the result is dereferenced without a check.
system_clock::time_point at(std::string_view text) { return *util::time::parse_rfc3339(text); }

Manifest sample(std::vector<ManifestProject> projects) {
    Manifest m;
    // The .789 is there on purpose: the expected texts end in :56Z, so the writer has to drop the
    // fraction.
    m.app = ManifestApp{4242, 51234, at("2024-05-01T12:34:56.789Z")};
    m.gateway.url = "https://gateway.example";
    m.projects = std::move(projects);
    return m;
}

// An empty list stays on one line as [], and there is no newline after the last brace. Any change
// in spacing or member order fails here.
TEST(ManifestText, EmptyProjectListIsWrittenExactly) {
    EXPECT_EQ(manifest_to_json(sample({})),
              "{\n"
              "  \"schema_version\": 2,\n"
              "  \"app\": {\n"
              "    \"pid\": 4242,\n"
              "    \"port\": 51234,\n"
              "    \"started_at\": \"2024-05-01T12:34:56Z\"\n"
              "  },\n"
              "  \"gateway\": {\n"
              "    \"url\": \"https://gateway.example\"\n"
              "  },\n"
              "  \"projects\": []\n"
              "}");
}

// Covers what the empty list cannot: the quote in tok"1 is escaped, an empty token is still
// written, and a project without a hint gets null instead of losing the member. Projects keep the
// order of the vector.
TEST(ManifestText, ProjectsAreWrittenExactlyWithHintsAndEmptyTokens) {
    auto m = sample({{"p1", "tok\"1", AdapterHint::ClaudeCode}, {"p2", "", std::nullopt}, {"p3", "t3", AdapterHint::GenericMcp}});
    EXPECT_EQ(manifest_to_json(m),
              "{\n"
              "  \"schema_version\": 2,\n"
              "  \"app\": {\n"
              "    \"pid\": 4242,\n"
              "    \"port\": 51234,\n"
              "    \"started_at\": \"2024-05-01T12:34:56Z\"\n"
              "  },\n"
              "  \"gateway\": {\n"
              "    \"url\": \"https://gateway.example\"\n"
              "  },\n"
              "  \"projects\": [\n"
              "    {\n"
              "      \"id\": \"p1\",\n"
              "      \"token\": \"tok\\\"1\",\n"
              "      \"adapter_hint\": \"claude-code\"\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"p2\",\n"
              "      \"token\": \"\",\n"
              "      \"adapter_hint\": null\n"
              "    },\n"
              "    {\n"
              "      \"id\": \"p3\",\n"
              "      \"token\": \"t3\",\n"
              "      \"adapter_hint\": \"generic-mcp\"\n"
              "    }\n"
              "  ]\n"
              "}");
}

TEST(ManifestText, ReadsBackWhatItWrites) {
    auto m = sample({{"a", "x", AdapterHint::Cursor}, {"b", "", std::nullopt}});
    // The second project has no hint; it is written as null and must come back as nullopt.
    auto back = parse_manifest(manifest_to_json(m));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->app.pid, 4242u);
    EXPECT_EQ(back->app.port, 51234);
    EXPECT_EQ(back->app.started_at, at("2024-05-01T12:34:56Z"));  // whole seconds on disk
    EXPECT_EQ(back->gateway.url, "https://gateway.example");
    ASSERT_EQ(back->projects.size(), 2u);
    EXPECT_EQ(back->projects[0].adapter_hint, AdapterHint::Cursor);
    EXPECT_EQ(back->projects[1].adapter_hint, std::nullopt);
}

// Goes from name to hint and back, so a name that mapped to the wrong hint would fail. Matching
// respects case: "Cursor" is not "cursor".
TEST(AdapterHints, NamesMatchExactly) {
    for (auto name : {"claude-code", "cursor", "codex", "opencode", "antigravity", "copilot", "gemini", "generic-mcp"}) {
        auto hint = adapter_hint_from_name(name);
        ASSERT_TRUE(hint.has_value()) << name;
        EXPECT_EQ(adapter_hint_name(*hint), name);
    }
    EXPECT_EQ(adapter_hint_from_name("Cursor"), std::nullopt);
    EXPECT_EQ(adapter_hint_from_name("windsurf"), std::nullopt);
    EXPECT_EQ(adapter_hint_from_name(""), std::nullopt);
}

// These fragments are single members without the outer braces, ready to be joined with commas in
// doc().
constexpr std::string_view kApp = R"("app": {"pid": 7, "port": 80, "started_at": "2024-01-01T00:00:00Z"})";
constexpr std::string_view kGateway = R"("gateway": {"url": "u"})";

// Assembles a whole document; the doubled braces are fmt's way to write a literal one. extra lands
// directly after the projects value, so it must bring its own leading comma, as in doc("[]", kApp,
// R"(, "later": 1)"). projects is inserted as raw JSON, which lets a case pass "{}" in place of an
// array.
std::string doc(std::string_view projects, std::string_view app = kApp, std::string_view extra = "") {
    return fmt::format(R"({{"schema_version": 2, {}, {}, "projects": {}{}}})", app, kGateway, projects, extra);
}

// A labelled document. The label goes into the failure message; the acceptance table further down
// uses this type too.
struct Refusal {
    const char* what;
    std::string text;
};

// Kept apart from kApp so that one case can repeat the member and get started_at twice.
constexpr std::string_view kStart = R"("started_at": "2024-01-01T00:00:00Z")";

// An app member with valid pid, port and started_at, followed by members, which must start with a
// comma. Passing one of the three names again makes a duplicate.
std::string app_with(std::string_view members) {
    return fmt::format(R"("app": {{"pid": 7, "port": 80, {}{}}})", kStart, members);
}

TEST(ManifestReader, RefusesWhatTheRulesRefuse) {
    // The numeric rows sit just past the limits: 4294967296 is 2^32 for the 32-bit pid and 65536
    // is 2^16 for the 16-bit port. The doubled adapter_hint is null both times, so a reader that
    // noticed a duplicate only by an already set value would miss it. The broken text inside an
    // unknown member shows that skipped content must still be valid JSON.
    const std::vector<Refusal> cases = {
        {"trailing bytes", doc("[]") + " x"},
        {"two values", doc("[]") + doc("[]")},
        {"duplicate top-level member", doc("[]", kApp, R"(, "projects": [])")},
        {"duplicate member in app", doc("[]", app_with(R"(, "pid": 8)"))},
        {"duplicate started_at", doc("[]", app_with(", " + std::string(kStart)))},
        {"duplicate member in gateway", R"({"schema_version": 2, )" + std::string(kApp) + R"(, "gateway": {"url": "u", "url": "v"}, "projects": []})"},
        {"duplicate member in a project", doc(R"([{"id": "a", "id": "b", "token": ""}])")},
        {"duplicate adapter_hint", doc(R"([{"id": "a", "token": "", "adapter_hint": null, "adapter_hint": null}])")},
        {"missing projects", R"({"schema_version": 2, "app": {"pid": 7, "port": 80, "started_at": "2024-01-01T00:00:00Z"}, "gateway": {"url": "u"}})"},
        {"missing schema_version", R"({"app": {"pid": 7, "port": 80, "started_at": "2024-01-01T00:00:00Z"}, "gateway": {"url": "u"}, "projects": []})"},
        {"missing app", R"({"schema_version": 2, "gateway": {"url": "u"}, "projects": []})"},
        {"missing gateway", R"({"schema_version": 2, "app": {"pid": 7, "port": 80, "started_at": "2024-01-01T00:00:00Z"}, "projects": []})"},
        {"missing gateway url", R"({"schema_version": 2, "app": {"pid": 7, "port": 80, "started_at": "2024-01-01T00:00:00Z"}, "gateway": {}, "projects": []})"},
        {"missing pid", doc("[]", R"("app": {"port": 80, "started_at": "2024-01-01T00:00:00Z"})")},
        {"missing port", doc("[]", R"("app": {"pid": 7, "started_at": "2024-01-01T00:00:00Z"})")},
        {"missing started_at", doc("[]", R"("app": {"pid": 7, "port": 80})")},
        {"missing project token", doc(R"([{"id": "a"}])")},
        {"missing project id", doc(R"([{"token": "t"}])")},
        {"unknown adapter_hint", doc(R"([{"id": "a", "token": "", "adapter_hint": "windsurf"}])")},
        {"adapter_hint in other case", doc(R"([{"id": "a", "token": "", "adapter_hint": "Cursor"}])")},
        {"adapter_hint not text", doc(R"([{"id": "a", "token": "", "adapter_hint": 1}])")},
        {"token not text", doc(R"([{"id": "a", "token": null}])")},
        {"negative pid", doc("[]", R"("app": {"pid": -1, "port": 80, "started_at": "2024-01-01T00:00:00Z"})")},
        {"pid above 32 bits", doc("[]", R"("app": {"pid": 4294967296, "port": 80, "started_at": "2024-01-01T00:00:00Z"})")},
        {"port above 16 bits", doc("[]", R"("app": {"pid": 7, "port": 65536, "started_at": "2024-01-01T00:00:00Z"})")},
        {"fractional port", doc("[]", R"("app": {"pid": 7, "port": 80.5, "started_at": "2024-01-01T00:00:00Z"})")},
        {"schema_version as text", R"({"schema_version": "2", )" + std::string(kApp) + ", " + std::string(kGateway) + R"(, "projects": []})"},
        {"started_at not a time", doc("[]", R"("app": {"pid": 7, "port": 80, "started_at": "yesterday"})")},
        {"app in array form", doc("[]", R"("app": [7, 80, "2024-01-01T00:00:00Z"])")},
        {"project not an object", doc(R"(["a"])")},
        {"projects not an array", doc("{}")},
        {"not an object", "[]"},
        {"broken text inside an unknown member", doc("[]", kApp, R"(, "later": {"x": })")},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(parse_manifest(c.text).has_value()) << c.what << ": " << c.text;
    }
}

// A copy of a newer version may add members anywhere, and repeat them; none of that may make the
// file malformed, or the guard would take the manifest away from a live instance.
TEST(ManifestReader, IgnoresMembersItDoesNotListAtEveryLevel) {
    // Left without its closing brace so that a case can add members before closing it.
    const std::string project = R"({"id": "a", "token": "t", "adapter_hint": "codex")";
    const std::vector<Refusal> cases = {
        {"top level", doc("[]", kApp, R"(, "later": {"x": [1]})")},
        {"top level, repeated", doc("[]", kApp, R"(, "later": 1, "later": "again")")},
        {"before the listed members", R"({"first": true, "schema_version": 2, )" + std::string(kApp) + ", " +
                                          std::string(kGateway) + R"(, "projects": []})"},
        {"in app, repeated", doc("[]", app_with(R"(, "version": "9.0", "version": "9.1")"))},
        {"in gateway, repeated", R"({"schema_version": 2, )" + std::string(kApp) +
                                     R"(, "gateway": {"region": "eu", "url": "u", "region": "us"}, "projects": []})"},
        {"in a project, repeated", doc("[" + project + R"(, "root": "/x", "root": "/y"}])")},
        {"holding repeated keys itself", doc("[]", kApp, R"(, "later": {"a": 1, "a": {"b": null, "b": [true]}})")},
        {"of every kind", doc("[" + project + R"(, "n": null, "b": false, "f": -1.5e400, "s": "\ud800", "l": [[{}]]}])")},
    };
    for (const auto& c : cases) {
        auto read = parse_manifest(c.text);
        ASSERT_TRUE(read.has_value()) << c.what << ": " << read.error().to_string();
        // The known members must still have their values, so skipping must neither lose nor
        // overwrite them.
        EXPECT_EQ(read->app.pid, 7u) << c.what;
        EXPECT_EQ(read->app.port, 80) << c.what;
        EXPECT_EQ(read->gateway.url, "u") << c.what;
        // Has an effect only in the cases that contain a project; with an empty list the loop does
        // nothing.
        for (const auto& p : read->projects) EXPECT_EQ(p.adapter_hint, AdapterHint::Codex) << c.what;
    }
}

TEST(ManifestReader, AcceptsWhatTheRulesAllow) {
    // An absent adapter_hint and an explicit null mean the same.
    auto absent_and_null = parse_manifest(doc(R"([{"id": "a", "token": ""}, {"id": "b", "token": "t", "adapter_hint": null}])"));
    ASSERT_TRUE(absent_and_null.has_value()) << absent_and_null.error();
    EXPECT_EQ(absent_and_null->projects[0].adapter_hint, std::nullopt);
    EXPECT_EQ(absent_and_null->projects[1].adapter_hint, std::nullopt);

    // Blanks after the document are fine, while the " x" in the refusal table is not.
    auto trailing_blanks = parse_manifest(doc("[]") + " \n\t");
    EXPECT_TRUE(trailing_blanks.has_value());

    // The schema version has to be a number but is not compared with the current one; 9 is read
    // and handed on.
    auto other_schema = parse_manifest(R"({"schema_version": 9, )" + std::string(kApp) + ", " + std::string(kGateway) + R"(, "projects": []})");
    ASSERT_TRUE(other_schema.has_value());
    EXPECT_EQ(other_schema->schema_version, 9u);

    // 02:00:00.5 at offset +02:00 is 00:00:00.5 in UTC. The reader keeps the half second, although
    // the writer would drop it. Port 65535 is the highest accepted value.
    auto offset = parse_manifest(doc("[]", R"("app": {"pid": 7, "port": 65535, "started_at": "2024-01-01T02:00:00.5+02:00"})"));
    ASSERT_TRUE(offset.has_value());
    EXPECT_EQ(offset->app.started_at, at("2024-01-01T00:00:00.5Z"));
    EXPECT_EQ(offset->app.port, 65535);
}

// A refusal has to say which member was at fault. The texts are searched for a part, so the
// wording around it is free to change; the port error gives the path app.port, not just port.
TEST(ManifestReader, ErrorsNameTheMember) {
    const std::pair<std::string, std::string> cases[] = {
        {doc("[]", app_with(R"(, "pid": 8)")), "duplicate field `pid`"},
        {doc(R"([{"id": "a"}])"), "missing field `token`"},
        {doc("[]", R"("app": {"pid": 7, "port": 65536, "started_at": "2024-01-01T00:00:00Z"})"), "app.port"},
    };
    for (const auto& [text, part] : cases) {
        auto read = parse_manifest(text);
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_NE(read.error().payload_text().find(part), std::string::npos) << read.error().to_string();
    }
}

TEST(ManifestErrors, TextsAreTheOnesCallersLog) {
    EXPECT_EQ(ManifestError::io("/x/manifest.json", "boom").to_string(), "io error at /x/manifest.json: boom");
    EXPECT_EQ(ManifestError::home_unresolved().to_string(), "home directory unresolvable");
    EXPECT_EQ(ManifestError::lock_poisoned("db").to_string(), "db lock poisoned: db");
}

using ManifestFiles = ManifestFixture;

// The fixture cleared the variable, so the first check sees it unset. Setting it to empty text
// gives the same default path.
TEST_F(ManifestFiles, PathComesFromTheVariableUnlessEmpty) {
    EXPECT_EQ(manifest_path(), default_manifest_path());
    home_.env().set("KESTRUNE_MANIFEST_PATH", "");
    EXPECT_EQ(manifest_path(), default_manifest_path());
    home_.env().set("KESTRUNE_MANIFEST_PATH", "/somewhere/else/m.json");
    EXPECT_EQ(manifest_path(), std::filesystem::path("/somewhere/else/m.json"));
}

TEST_F(ManifestFiles, WriteCreatesTheFolderChainWithPrivateModes) {
    auto path = home_.root() / "a" / "b" / "manifest.json";
    // Neither a nor b needs to exist beforehand; the write creates the chain.
    ASSERT_TRUE(write_manifest_json(path, sample({})).has_value());
    EXPECT_EQ(*platform::read_file(path), manifest_to_json(sample({})));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits that st_mode also carries. Only the owner may read or
    // write the file, since it holds project tokens.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(path.parent_path().c_str(), &st), 0);
    // For a folder the owner also needs the execute bit to enter it, hence 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Only the manifest is left behind: no temporary file.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path.parent_path()), {}), 1);
}

TEST_F(ManifestFiles, WriteReplacesAnExistingFile) {
    auto path = home_.root() / "manifest.json";
    // The first text is the longer one, so leftover bytes from it would show if the second write
    // did not replace the whole file.
    ASSERT_TRUE(write_manifest_json(path, sample({{"p", "t", std::nullopt}})).has_value());
    ASSERT_TRUE(write_manifest_json(path, sample({})).has_value());
    EXPECT_EQ(*platform::read_file(path), manifest_to_json(sample({})));
}

// In std::filesystem the parent path of "/" is "/" itself, not an empty path, so a test for an
// empty parent alone would not catch this case.
TEST_F(ManifestFiles, RootPathHasNoParent) {
    auto written = write_manifest_json("/", sample({}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ManifestError::Kind::Io);
    EXPECT_EQ(written.error().to_string(), "io error at /: no parent");
}

TEST_F(ManifestFiles, WriteUnderAFileFailsWithTheFolderPath) {
    std::filesystem::create_directories(home_.root());
    // A regular file now stands where the manifest's folder would have to be, so creating the
    // folder must fail.
    ASSERT_TRUE(platform::write_file_atomic(home_.root() / "plain", "x").has_value());
    auto written = write_manifest_json(home_.root() / "plain" / "manifest.json", sample({}));
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().kind(), ManifestError::Kind::Io);
    // The error names the folder that could not be made, not the manifest path below it; the colon
    // directly after "plain" checks that.
    EXPECT_TRUE(written.error().to_string().starts_with("io error at " + (home_.root() / "plain").string() + ": "))
        << written.error().to_string();
}

// Removal returns nothing to its caller, so the log is the only place to see how it went: INFO
// when a file was removed, silence when there was none, DEBUG when the removal failed.
TEST_F(ManifestFiles, RemovalLogsOnlySuccessAndRealFailures) {
    auto path = home_.root() / "manifest.json";
    ASSERT_TRUE(write_manifest_json(path, sample({})).has_value());
    {
        logging::Capture capture;
        remove_manifest(path);
        EXPECT_FALSE(std::filesystem::exists(path));
        auto removed = capture.find("manifest removed");
        ASSERT_EQ(removed.size(), 1u);
        EXPECT_EQ(removed[0].level, logging::Level::Info);
        EXPECT_EQ(std::get<std::string>(*logging::find_field(removed[0], "path")), path.string());
    }
    {
        logging::Capture capture;
        remove_manifest(path);  // already gone
        EXPECT_TRUE(capture.records().empty());
    }
    {
        auto folder = home_.root() / "busy";
        // A folder that is not empty cannot be removed by a plain remove, and unlike a permission
        // setup this also fails for a privileged user.
        std::filesystem::create_directories(folder / "inside");
        logging::Capture capture;
        remove_manifest(folder);
        auto failed = capture.find("manifest removal failed (non-fatal)");
        ASSERT_EQ(failed.size(), 1u);
        EXPECT_EQ(failed[0].level, logging::Level::Debug);
        EXPECT_NE(logging::find_field(failed[0], "error"), nullptr);
    }
}

// Unreadable text must stay distinct from a missing file: the guard rewrites a manifest that is
// not found but leaves one with InvalidData alone.
TEST_F(ManifestFiles, ReadingNonUtf8IsInvalidDataNotText) {
    write_text(doc("[]"));
    EXPECT_TRUE(read_manifest_text(default_manifest_path()).has_value());
    // The bytes FF and FE occur nowhere in valid UTF-8, so the read itself must fail before any
    // JSON is parsed.
    write_text("{\"x\": \"\xff\xfe\"}");
    auto read = read_manifest_text(default_manifest_path());
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error().kind, "InvalidData");
    EXPECT_FALSE(read.error().not_found());
    auto missing = read_manifest_text(home_.root() / "nothing.json");
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().not_found());
    EXPECT_EQ(missing.error().kind, "NotFound");
}

}  // namespace
}  // namespace kestrune::manifest

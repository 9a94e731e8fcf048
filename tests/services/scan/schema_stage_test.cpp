// The schema stage: the named root files the driver hands over, and the walk that finds named
// schema files, schema extensions and SQL that creates tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/monitor/monitor_test_files.hpp"
#include "services/scan/scan_stages.hpp"
#include "support/temp_folder.hpp"
#include "services/scan/stored_items.hpp"

namespace kestrune::services::scan::schema_stage_test {
namespace {

namespace fs = std::filesystem;
using kestrune::testing::write_text;

const std::string kAwsKey = "AKIA" + std::string("ABCDEFGHIJ234567");

// "<title> [<orm>] <confidence>" per item, sorted: listing order is the platform's.
std::vector<std::string> walk_schemas(const fs::path& root, const IgnoredNames& ignored = {},
                                      const std::vector<std::string>& extra = {}) {
    // The stage appends to a list the caller owns, so each call here starts from an empty one.
    std::vector<ScanItem> items;
    // The project root is also the folder the walk starts in, and the final 0 is that folder's
    // depth.
    scan_schemas(root, root, ignored, extra, items, 0);
    std::vector<std::string> lines;
    for (const auto& item : items) {
        EXPECT_EQ(item.category, "schema");
        const auto content = nlohmann::json::parse(item.content);
        // fmt prints the shortest text that reads back as the same number, so a confidence of 0.9
        // shows as "0.9". A missing "orm" member makes `at` throw, which fails the test.
        lines.push_back(fmt::format("{} [{}] {}", item.title, content.at("orm").get<std::string>(), item.confidence));
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TEST(ScanSchemas, NamedFilesAndExtensions) {
    const kestrune::testing::TempFolder root("scanschema");
    // Whole names are matched by exact case and extensions in either case: `App/Models.py` gives
    // nothing while `api/User.PROTO` does. `.proto` alone is a file name without an extension, so
    // it is no schema either.
    for (const char* file : {"app/models.py", "App/Models.py", "db/schema.rb", "api/user.proto", "api/User.PROTO",
                             "schema/types.gql", "schema/schema.graphql", "web/swagger.json", "openapi.yaml",
                             "notes/readme.txt", ".proto"}) {
        write_text(root / file, "x");
    }
    // `schema/schema.graphql` appears once although other `.gql` files match by extension too: one
    // file gives one item. Uppercase sorts first in byte order, which puts `User.PROTO` before
    // `user.proto`.
    EXPECT_EQ(walk_schemas(root.path()), (std::vector<std::string>{
                                             "Django Schema — app/models.py [Django] 0.9",
                                             "GraphQL Schema — schema/schema.graphql [GraphQL] 0.9",
                                             "GraphQL Schema — schema/types.gql [GraphQL] 0.9",
                                             "OpenAPI Schema — openapi.yaml [OpenAPI] 0.9",
                                             "Protobuf Schema — api/User.PROTO [Protobuf] 0.9",
                                             "Protobuf Schema — api/user.proto [Protobuf] 0.9",
                                             "Rails Schema — db/schema.rb [Rails] 0.9",
                                             "Swagger Schema — web/swagger.json [Swagger] 0.9",
                                         }));
}

TEST(ScanSchemas, RawSqlNeedsACandidateFileThatCreatesATable) {
    const kestrune::testing::TempFolder root("scanschema");
    // A Rust file needs both a fitting folder and a fitting name. `src/models/schema.rs` fails on
    // the folder and `src/db/tables.rs` on the name, while `src/Migrations/Schema_v2.rs` shows
    // that case does not matter for either. The `.sql` extension is matched in lowercase only, but
    // the words "create table" in any case. They must be separated by a space, so a line break
    // between them does not count, and text that is not UTF-8 gives no item.
    const struct {
        std::string_view path;
        std::string_view text;
        bool found;
    } cases[] = {
        {"db/migrations/001_init.sql", "create table users (id int);", true},
        {"db/migrations/002_alter.sql", "ALTER TABLE users ADD x int;", false},
        {"db/upper/003.SQL", "CREATE TABLE t (id int);", false},
        {"loose.sql", "Create Table t (id int);", true},
        {"src/db/schema.rs", "const S: &str = \"CREATE TABLE a (id int)\";", true},
        {"migrations/m20240101_migration.rs", "CREATE TABLE b (id int)", true},
        {"src/Migrations/Schema_v2.rs", "CREATE TABLE c (id int)", true},
        {"src/models/schema.rs", "CREATE TABLE d (id int)", false},
        {"src/db/tables.rs", "CREATE TABLE e (id int)", false},
        {"db/schema.txt", "CREATE TABLE f (id int)", false},
        {"db/split.sql", "CREATE\nTABLE g", false},
        {"db/binary.sql", std::string_view("CREATE TABLE \xFF h", 16), false},
    };
    // All the files lie in one tree that is walked once. A row marked false therefore fails the
    // test if its file turns up as an extra line, and the expected lines are sorted the same way
    // as the helper's.
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        write_text(root / std::string(c.path), c.text);
        if (c.found) expected.push_back(fmt::format("Raw-SQL Schema — {} [raw-sql] 0.8", c.path));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(walk_schemas(root.path()), expected);
}

TEST(ScanSchemas, WalksEightLevelsAndSkipsIgnoredArtefactAndLinkedPaths) {
    const kestrune::testing::TempFolder root("scanschema");
    const kestrune::testing::TempFolder outside("scanschemaout");
    write_text(outside / "far.proto");
    // The root is depth 0, so folder `8` is depth 8 and its files are still read. Folder `9` would
    // be depth 9 and is not listed.
    write_text(root / "1/2/3/4/5/6/7/8/deep.proto");
    write_text(root / "1/2/3/4/5/6/7/8/9/deeper.proto");
    write_text(root / "node_modules/pkg/api.proto");
    // This folder is in neither list passed below: the `target-` prefix rule skips it.
    // `.claude/agents` is likewise left out by the built-in artefact entries, and only
    // `node_modules` and `generated` depend on the arguments.
    write_text(root / "target-x/api.proto");
    write_text(root / ".claude/agents/a.proto");
    write_text(root / "generated/api.proto");
    // Both kinds of link are tried, one to a folder and one straight to a schema file. Following
    // either would add a `far.proto` item.
    fs::create_directory_symlink(outside.path(), root / "linked");
    fs::create_symlink(outside / "far.proto", root / "far.proto");
    EXPECT_EQ(walk_schemas(root.path(), {"node_modules"}, {"generated"}),
              (std::vector<std::string>{"Protobuf Schema — 1/2/3/4/5/6/7/8/deep.proto [Protobuf] 0.9"}));
}

TEST(ScanSchemas, ContentIsTheScrubbedCappedTextAndSecretFilesKeepNone) {
    const kestrune::testing::TempFolder root("scanschema");
    // The text is 31 bytes of JSON and 5000 spaces, which takes it past the 4000 cap. The key lies
    // near the start, so the cap alone would not remove it.
    write_text(root / "api" / "openapi.json", "{\"key\": \"" + kAwsKey + "\"}" + std::string(5000, ' '));
    write_text(root / "secrets" / "schema.graphql", "type Secret { value: String }");
    // A folder whose name ends in a schema extension must not become an item; the count of two
    // below covers this.
    fs::create_directories(root / "api" / "dir.proto");
    std::vector<ScanItem> items;
    scan_schemas(root.path(), root.path(), {}, {}, items, 0);
    // Listing order differs between platforms, so the items are sorted by path before they are
    // read by index.
    std::sort(items.begin(), items.end(),
              [](const ScanItem& a, const ScanItem& b) { return a.source_path < b.source_path; });
    // `as_stored` scrubs the items in place, so the reads below see the stored form. The assertion
    // ends the test on a wrong count, before an index could go out of range.
    ASSERT_EQ(stored::as_stored(items).size(), 2u);
    const auto api = nlohmann::json::parse(items[0].content);
    const std::string text = api.at("content").get<std::string>();
    EXPECT_EQ(text.find(kAwsKey), std::string::npos);
    EXPECT_TRUE(text.starts_with("{\"key\": \"[REDACTED:aws_access_key]\"}")) << text.substr(0, 60);
    // Replacing the 20-byte key with the 25-byte mark adds 5 bytes, so text cut at 4000 can end
    // slightly longer. The bound allows 30.
    EXPECT_LE(text.size(), 4000u + 30u);
    EXPECT_EQ(items[1].source_path, "secrets/schema.graphql");
    // The file does have text, but the item keeps only its path and ORM, with an empty string as
    // content.
    EXPECT_EQ(items[1].content, R"({"content":"","orm":"GraphQL"})");
}

TEST(AddSchemaFile, NamedRootFileWithConfidenceOne) {
    const kestrune::testing::TempFolder root("scanschema");
    write_text(root / "prisma" / "schema.prisma", "model User {\n  id Int @id\n}\n");
    std::vector<ScanItem> items;
    add_schema_file(root.path(), root / "prisma" / "schema.prisma", "Prisma", items);
    // A path that does not exist still adds an item, with empty content: the call itself does not
    // filter.
    add_schema_file(root.path(), root / "missing.json", "OpenAPI", items);
    ASSERT_EQ(items.size(), 2u);
    // Inside the raw string `\n` is two characters, the JSON escape as it is stored, and not a
    // line break.
    EXPECT_EQ(items[0], (ScanItem{"schema", "prisma/schema.prisma", "Prisma Schema",
                                  R"({"content":"model User {\n  id Int @id\n}\n","orm":"Prisma"})", 1.0}));
    EXPECT_EQ(items[1], (ScanItem{"schema", "missing.json", "OpenAPI Schema", R"({"content":"","orm":"OpenAPI"})", 1.0}));
}

TEST(ScanSchemas, RootOpenApiFileGivesTheDriversItemAndTheWalksItem) {
    const kestrune::testing::TempFolder root("scanschema");
    write_text(root / "openapi.yaml", "openapi: 3.0.0");
    std::vector<ScanItem> items;
    add_schema_file(root.path(), root / "openapi.yaml", "OpenAPI", items);
    // Both calls append to the same list and neither looks for an existing item of that path, so
    // the file is listed twice, the driver's item first.
    scan_schemas(root.path(), root.path(), {}, {}, items, 0);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].title, "OpenAPI Schema");
    EXPECT_EQ(items[0].confidence, 1.0);
    EXPECT_EQ(items[1].title, "OpenAPI Schema — openapi.yaml");
    EXPECT_EQ(items[1].confidence, 0.9);
    // Only title and confidence tell the two items apart; both routes store the same content.
    EXPECT_EQ(items[0].content, items[1].content);
}

}  // namespace
}  // namespace kestrune::services::scan::schema_stage_test

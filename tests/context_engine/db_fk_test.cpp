/*
 * Runs small Rust sources that carry SQL text through the foreign-key reader and compares the
 * tables, references and attributes it returns with expected lists. Files go in as path and text
 * pairs, one Extraction comes out, and two helpers flatten its nodes and edges into short strings,
 * so a whole result fits in one comparison. The order of those strings counts, so a change in the
 * order of emission fails a test as well. The tests go from single statements to renames inside
 * one source, then to the choice between several sources, and end with accepted paths and very
 * large input.
 */
#include "context_engine/topology/db_fk.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology::db_fk_test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, text; handed over in this order
using Lines = std::vector<std::string>;

// Builds a new extractor for each call, so no state passes from one case to the next. The
// temporary lives until the end of the full expression, which covers the whole run.
Extraction extract_files(const Files& files) { return reader_testing::run_reader(*make_db_fk_extractor(), files); }

// Each node as "name attrs file:line".
Lines tables_of(const Extraction& extraction) {
    Lines shown;
    for (const auto& node : extraction.nodes) {
        // A missing file shows as "-" and a missing line as 0, so an absent value fails the
        // comparison in readable form instead of throwing. Attributes are compared as raw JSON
        // text, so spacing and key order count.
        shown.push_back(node.name + " " + node.attrs_json + " " + node.source_file.value_or("-") + ":" +
                        std::to_string(node.source_line.value_or(0)));
    }
    return shown;
}

// Each edge as "from -> to :line".
Lines references_of(const Extraction& extraction) {
    Lines shown;
    for (const auto& edge : extraction.edges) {
        // Relation, qualifiers, file and attributes are left out of this text; the shape test
        // checks them on the draft itself.
        shown.push_back(edge.source.name + " -> " + edge.target.name + " :" + std::to_string(edge.source_line.value_or(0)));
    }
    return shown;
}

// Attributes of a table known just from a reference to it; a table with its own CREATE TABLE has
// {} instead.
constexpr std::string_view kFk = R"({"discovered_via":"fk"})";
// Attributes of a table that was created under another name and got its final name from an
// accepted rename.
constexpr std::string_view kRenamed = R"({"via_rename":true})";

std::string fk(std::string_view name, std::string_view at) { return std::string(name) + " " + std::string(kFk) + " " + std::string(at); }
std::string renamed(std::string_view name, std::string_view at) {
    return std::string(name) + " " + std::string(kRenamed) + " " + std::string(at);
}

TEST(DbFkTest, TablesAndReferencesHaveTheirShapes) {
    const Extraction extraction = extract_files({{"src/db/schema.rs",
                                                  "pub const SCHEMA: &str = r#\"\n"
                                                  "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, project_id TEXT NOT NULL "
                                                  "REFERENCES projects(id));\n"
                                                  "\"#;\n"}});
    EXPECT_EQ(tables_of(extraction), (Lines{"notes {} src/db/schema.rs:2", fk("projects", "src/db/schema.rs:2")}));
    for (const auto& node : extraction.nodes) {
        EXPECT_EQ(node.kind, "table");
        EXPECT_EQ(node.qualifier, std::nullopt);
    }
    ASSERT_EQ(extraction.edges.size(), 1u);
    const EdgeDraft& edge = extraction.edges[0];
    EXPECT_EQ(edge.source, (NodeKey{"table", "notes", std::nullopt}));
    EXPECT_EQ(edge.target, (NodeKey{"table", "projects", std::nullopt}));
    EXPECT_EQ(edge.relation, "references_table");
    EXPECT_EQ(edge.source_file, "src/db/schema.rs");
    EXPECT_EQ(edge.source_line, 2);
    EXPECT_EQ(edge.attrs_json, "{}");
    EXPECT_TRUE(extraction.warnings.empty());
}

// A statement runs from CREATE TABLE and a bare name to the first ");" after it. In the case with
// two constants, b(id)) is followed by a quote, so the match runs on to d(id)); and swallows the
// second CREATE: a gets edges to b and d, and c gets no node. Where no ");" follows, nothing is
// read.
TEST(DbFkTest, WhichStatementsAreRead) {
    // CREATE TABLE and REFERENCES have to be in upper case, and a reference needs a bare name with
    // a column list. A quoted or schema-qualified name is passed over: as a declaration it gives
    // no node, as a reference no edge, while the bare table c around such a reference keeps its
    // node.
    const struct {
        std::string_view what;
        std::string text;
        Lines tables;
        Lines references;
    } cases[] = {
        {"a table-level foreign key",
         "CREATE TABLE a (id INTEGER, b_id INTEGER,\n  FOREIGN KEY (b_id) REFERENCES b (id) ON DELETE CASCADE);",
         {"a {} f.rs:1", fk("b", "f.rs:1")}, {"a -> b :1"}},
        {"a table referencing itself", "CREATE TABLE a (id INTEGER, parent INTEGER REFERENCES a(id));",
         {"a {} f.rs:1"}, {"a -> a :1"}},
        {"two references in order", "CREATE TABLE a (b_id REFERENCES b(id), c_id REFERENCES c(id));",
         {"a {} f.rs:1", fk("b", "f.rs:1"), fk("c", "f.rs:1")}, {"a -> b :1", "a -> c :1"}},
        {"lower-case create", "create table a (b_id REFERENCES b(id));", {}, {}},
        {"lower-case references", "CREATE TABLE a (b_id references b(id));", {"a {} f.rs:1"}, {}},
        {"a reference without a column list", "CREATE TABLE a (b_id INTEGER REFERENCES b);", {"a {} f.rs:1"}, {}},
        {"a quoted table name", "CREATE TABLE \"a\" (x REFERENCES \"b\"(id));\nCREATE TABLE c (x REFERENCES \"b\"(id));",
         {"c {} f.rs:2"}, {}},
        {"a schema-qualified name", "CREATE TABLE main.a (x REFERENCES main.b(id));\nCREATE TABLE c (x REFERENCES main.b(id));",
         {"c {} f.rs:2"}, {}},
        {"a statement without its closing semicolon", "CREATE TABLE a (id INTEGER)", {}, {}},
        {"an empty body", "CREATE TABLE a ();", {"a {} f.rs:1"}, {}},
        {"a closer without semicolon reaches the next statement's",
         "const A: &str = \"CREATE TABLE a (x REFERENCES b(id))\";\nconst B: &str = \"CREATE TABLE c (y REFERENCES d(id));\";",
         {"a {} f.rs:1", fk("b", "f.rs:1"), fk("d", "f.rs:1")}, {"a -> b :1", "a -> d :1"}},
        {"statements in comments are read too", "// CREATE TABLE a (x REFERENCES b(id));", {"a {} f.rs:1", fk("b", "f.rs:1")},
         {"a -> b :1"}},
        {"lines count line feeds only", "\r\n\r\nCREATE TABLE a (\r\n x REFERENCES b(id)\r\n);",
         {"a {} f.rs:3", fk("b", "f.rs:3")}, {"a -> b :3"}},
        {"a referenced table declared later in the file",
         "CREATE TABLE a (x REFERENCES b(id));\nCREATE TABLE b (id INTEGER);",
         {"a {} f.rs:1", "b {} f.rs:2"}, {"a -> b :1"}},
        {"a table declared twice keeps the first", "CREATE TABLE a (x INTEGER);\n\nCREATE TABLE a (y INTEGER);", {"a {} f.rs:1"}, {}},
        {"a dropped table keeps its node", "CREATE TABLE a (x INTEGER);\nDROP TABLE a;", {"a {} f.rs:1"}, {}},
    };
    for (const auto& c : cases) {
        const Extraction extraction = extract_files({{"f.rs", c.text}});
        EXPECT_EQ(tables_of(extraction), c.tables) << c.what;
        EXPECT_EQ(references_of(extraction), c.references) << c.what;
    }
}

// A rename counts when it is the first one of that table after its CREATE and a DROP of the new
// name stands between the two. Moving the DROP before the CREATE or behind the rename breaks the
// rule, and the table keeps the name it was created with. DROP and ALTER match in any letter case,
// unlike CREATE.
TEST(DbFkTest, TheRebuildRecipeRecordsTheTableUnderItsFinalName) {
    const struct {
        std::string_view what;
        std::string text;
        Lines tables;
        Lines references;
    } cases[] = {
        {"create, drop the old, rename the new",
         "CREATE TABLE notes (id TEXT);\n"
         "CREATE TABLE notes_new (id TEXT, parent TEXT REFERENCES notes_new(id), p TEXT REFERENCES projects(id));\n"
         "DROP TABLE notes;\n"
         "ALTER TABLE notes_new RENAME TO notes;",
         {"notes {} f.rs:1", fk("projects", "f.rs:2")}, {"notes -> notes :2", "notes -> projects :2"}},
        {"the recipe alone", "CREATE TABLE notes_new (id TEXT);\nDROP TABLE notes;\nALTER TABLE notes_new RENAME TO notes;",
         {renamed("notes", "f.rs:1")}, {}},
        {"any letter case for drop and rename",
         "CREATE TABLE notes_new (id TEXT);\ndrop table if exists notes;\nAlter Table notes_new rename to notes;",
         {renamed("notes", "f.rs:1")}, {}},
        {"a rename without the drop", "CREATE TABLE notes_new (id TEXT);\nALTER TABLE notes_new RENAME TO notes;",
         {"notes_new {} f.rs:1"}, {}},
        {"the drop after the rename", "CREATE TABLE notes_new (id TEXT);\nALTER TABLE notes_new RENAME TO notes;\nDROP TABLE notes;",
         {"notes_new {} f.rs:1"}, {}},
        {"the drop before the create", "DROP TABLE notes;\nCREATE TABLE notes_new (id TEXT);\nALTER TABLE notes_new RENAME TO notes;",
         {"notes_new {} f.rs:2"}, {}},
        {"a rename before the create", "ALTER TABLE t RENAME TO u;\nDROP TABLE u;\nCREATE TABLE t (id TEXT);", {"t {} f.rs:3"}, {}},
        {"only the first later rename is weighed",
         "CREATE TABLE a_new (id TEXT);\nALTER TABLE a_new RENAME TO a;\nDROP TABLE a;\nALTER TABLE a_new RENAME TO a;",
         {"a_new {} f.rs:1"}, {}},
        {"later renames are not followed",
         "CREATE TABLE a (id TEXT);\nDROP TABLE b;\nALTER TABLE a RENAME TO b;\nDROP TABLE c;\nALTER TABLE b RENAME TO c;",
         {renamed("b", "f.rs:1")}, {}},
        {"a reference written before the rebuild follows it",
         "CREATE TABLE tasks (n TEXT REFERENCES notes_new(id));\nCREATE TABLE notes_new (id TEXT);\nDROP TABLE notes;\n"
         "ALTER TABLE notes_new RENAME TO notes;",
         {"tasks {} f.rs:1", renamed("notes", "f.rs:2")}, {"tasks -> notes :1"}},
    };
    // Names are resolved once, not in a chain: after a becomes b, the later rename of b to c is
    // ignored, since no CREATE of b stands in the text. References are resolved too, even those
    // written before the rebuild, so tasks points at notes and no node notes_new is left.
    for (const auto& c : cases) {
        const Extraction extraction = extract_files({{"f.rs", c.text}});
        EXPECT_EQ(tables_of(extraction), c.tables) << c.what;
        EXPECT_EQ(references_of(extraction), c.references) << c.what;
    }
}

// Candidates for one table are ranked by source first, an ordinary one before a test one, and then
// by kind: declaration, rename, reference. Between equals the first stays. That is why a mere
// reference in src/schema.rs beats a full declaration in tests/schema.rs.
TEST(DbFkTest, OneNodePerTableChosenByRank) {
    const std::string declares_b = "CREATE TABLE b (id INTEGER);";
    const std::string references_b = "CREATE TABLE a (b_id REFERENCES b(id));";
    const std::string renames_to_b = "CREATE TABLE b_new (id INTEGER);\nDROP TABLE b;\nALTER TABLE b_new RENAME TO b;";
    // The winner takes the place of the first sighting. In the case with three sources b is first
    // seen in tests/schema.rs, so it is listed before a although its final file and line come from
    // src/migration.rs, the last source read.
    const struct {
        std::string_view what;
        Files files;
        Lines tables;
    } cases[] = {
        {"declared after the reference", {{"m1.rs", references_b}, {"m2.rs", declares_b}}, {"a {} m1.rs:1", "b {} m2.rs:1"}},
        {"declared before the reference", {{"m1.rs", declares_b}, {"m2.rs", references_b}}, {"b {} m1.rs:1", "a {} m2.rs:1"}},
        {"a rename outranks a reference", {{"m1.rs", references_b}, {"m2.rs", renames_to_b}},
         {"a {} m1.rs:1", renamed("b", "m2.rs:1")}},
        {"a plain declaration outranks a rename", {{"m1.rs", renames_to_b}, {"m2.rs", declares_b}}, {"b {} m2.rs:1"}},
        {"declared twice: the first stays", {{"m1.rs", declares_b}, {"m2.rs", "\n" + declares_b}}, {"b {} m1.rs:1"}},
        {"a test source yields to an ordinary one",
         {{"tests/schema.rs", declares_b}, {"src/schema.rs", "\n" + references_b}, {"src/migration.rs", "\n\n" + declares_b}},
         {"b {} src/migration.rs:3", "a {} src/schema.rs:2"}},
        {"an ordinary reference outranks a test declaration",
         {{"tests/schema.rs", declares_b}, {"src/schema.rs", references_b}},
         {fk("b", "src/schema.rs:1"), "a {} src/schema.rs:1"}},
        {"renames apply within their own source", {{"m1.rs", "CREATE TABLE b_new (id INTEGER);"}, {"m2.rs", "DROP TABLE b;\nALTER TABLE b_new RENAME TO b;"}},
         {"b_new {} m1.rs:1"}},
    };
    for (const auto& c : cases) {
        // Since drops and renames apply within one source, the case that splits the recipe over
        // two files keeps b_new as created.
        EXPECT_EQ(tables_of(extract_files(c.files)), c.tables) << c.what;
    }
}

TEST(DbFkTest, AcceptsRustSchemaAndMigrationSources) {
    const auto reader = make_db_fk_extractor();
    EXPECT_EQ(reader->name(), "db_fk");
    // The folder counts as well as the file name: notes_table.rs is accepted for the migrations
    // folder above it.
    for (const std::string_view path : {"src/db/schema.rs", "src/schema.rs", "src/db/migrations/notes_table.rs", "migration.rs"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    // Each path misses one condition: no schema or migration in it, another ending than .rs, or
    // the word in a different letter case.
    for (const std::string_view path : {"src/db/mod.rs", "schema.sql", "src/Schema.rs", "src/MIGRATIONS/a.rs", "src/schema.rs.bak"}) {
        EXPECT_FALSE(reader->accepts(path)) << path;
    }
}

// Crafted migrations cost time linear in their size and leave the other statements readable.
TEST(DbFkTest, CraftedMigrationsFinishAndKeepWhatTheyCanRead) {
    // One opening has 16 characters, so this makes 65536 of them with no ");" anywhere. A scan to
    // the end of the text from each one would take tens of billions of steps.
    std::string openings;
    while (openings.size() < (1u << 20)) openings += "CREATE TABLE t (";
    std::string closed_once;
    std::size_t references = 0;
    // One round adds 32 characters, so the loop ends with 32768 references. The space between u
    // and its bracket shows that a column list may stand apart from the name.
    for (; closed_once.size() < (1u << 20); ++references) closed_once += "CREATE TABLE t (x REFERENCES u (";
    // The sole ");" of this text, so the first opening matches up to here and the later ones lie
    // inside its body.
    closed_once += "\n);";
    const RegexGiveUpTally give_ups;
    const Extraction extraction = extract_files({
        {"src/db/migrations/big.rs", openings},
        {"src/db/migrations/closed.rs", closed_once},
        {"src/db/migrations/ok.rs", "CREATE TABLE a (b_id REFERENCES b(id));"},
    });
    // The unclosed openings give nothing; the one closed statement spans every opening after its
    // own and reads each reference in it.
    EXPECT_EQ(extraction.nodes.size(), 4u);  // t, u, a, b
    // Repeated references are not merged: t to u appears 32768 times with the same line, and ok.rs
    // adds one more edge.
    EXPECT_EQ(extraction.edges.size(), references + 1);
    EXPECT_EQ(references_of(extraction).back(), "a -> b :1");
    // Zero shows that the counts above come from finished matching and not from a file the regex
    // walk gave up on.
    EXPECT_EQ(give_ups.files(), 0u);
}

}  // namespace
}  // namespace kestrune::context_engine::topology::db_fk_test

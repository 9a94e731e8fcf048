/*
 * Runs the Tauri command reader on in-memory Rust and TypeScript sources and compares what it
 * finds with expected lines of text. Rust sources yield nodes for functions marked as commands; a
 * TypeScript source yields one module node, plus edges for invoke calls with a plain literal name.
 * extract_files hands the sources over in the given order, which decides between equally ranked
 * commands of one name, and nodes_of and edges_of turn the result into comparable strings.
 */
#include "context_engine/topology/tauri_ipc.hpp"
#include "context_engine/reader_run.hpp"

#include "context_engine/topology/walk_regex_give_ups.hpp"

#include <gtest/gtest.h>

namespace kestrune::context_engine::topology::tauri_ipc_test {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;  // path, text; handed over in this order
using Lines = std::vector<std::string>;

// Makes a new reader for each call, so nothing found in one case can affect the next. Files is a
// vector rather than a sorted map because the ranking test depends on the order of sources.
Extraction extract_files(const Files& files) { return reader_testing::run_reader(*make_tauri_ipc_extractor(), files); }

// Each node as "kind name file:line".
Lines nodes_of(const Extraction& extraction) {
    Lines shown;
    for (const auto& node : extraction.nodes) {
        shown.push_back(node.kind + " " + node.name + " " + node.source_file.value_or("-") + ":" +
                        std::to_string(node.source_line.value_or(0)));
    }
    return shown;
}

// Each edge as "from -> command :line".
using reader_testing::edges_of;

TEST(TauriIpcTest, CommandsModulesAndCallsHaveTheirShapes) {
    const Extraction extraction = extract_files({
        {"src/commands.rs", "use tauri;\n\n#[tauri::command]\npub async fn save_note(note: Note) -> Result<(), String> {\n}\n"},
        {"App/kestrune/ui/src/api.ts", "import { invoke } from '@tauri-apps/api';\n\nawait invoke('save_note', { note });\n"},
    });
    EXPECT_EQ(nodes_of(extraction), (Lines{"ipc_command save_note src/commands.rs:3",
                                           "ui_module App/kestrune/ui/src/api.ts App/kestrune/ui/src/api.ts:1"}));
    for (const auto& node : extraction.nodes) {
        EXPECT_EQ(node.qualifier, std::nullopt);
        EXPECT_EQ(node.attrs_json, "{}");
    }
    // The word invoke in the import line has no parenthesis after it and does not count as a call,
    // which leaves one edge. The assertion also guards the index below.
    ASSERT_EQ(extraction.edges.size(), 1u);
    const EdgeDraft& edge = extraction.edges[0];
    EXPECT_EQ(edge.source, (NodeKey{"ui_module", "App/kestrune/ui/src/api.ts", std::nullopt}));
    EXPECT_EQ(edge.target, (NodeKey{"ipc_command", "save_note", std::nullopt}));
    EXPECT_EQ(edge.relation, "invokes_ipc");
    EXPECT_EQ(edge.source_file, "App/kestrune/ui/src/api.ts");
    EXPECT_EQ(edge.source_line, 3);
    EXPECT_EQ(edge.attrs_json, "{}");
    EXPECT_TRUE(extraction.warnings.empty());
}

TEST(TauriIpcTest, WhichAttributesMakeACommand) {
    // Here 205 characters lie between the attribute and fn: a line break, two slashes and a blank,
    // 200 x and another line break. near_fn has 197 blanks instead, so the two texts sit on either
    // side of the limit.
    const std::string far_fn = "#[tauri::command]\n// " + std::string(200, 'x') + "\nfn far() {}";
    const std::string near_fn = "#[tauri::command]" + std::string(197, ' ') + "fn near() {}";
    // Comments and strings are passed over: in the fake( case the fn inside the string is skipped
    // and the command is named real. The attribute must be spelled exactly, so arguments or blanks
    // within it give no node.
    const struct {
        std::string_view what;
        std::string text;
        Lines nodes;
    } cases[] = {
        {"attribute above a public async function", "#[tauri::command]\npub async fn save_note(\n", {"ipc_command save_note a.rs:1"}},
        {"attribute with arguments", "#[tauri::command(async)]\nfn save_note() {}", {}},
        {"attribute spelled with a path", "#[tauri :: command]\nfn save_note() {}", {}},
        {"more than 200 characters before fn", far_fn, {}},
        {"fn within 200 characters", near_fn, {"ipc_command near a.rs:1"}},
        {"attribute in a line comment", "// #[tauri::command]\nfn save_note() {}", {}},
        {"attribute in a block comment", "/* #[tauri::command] */\nfn save_note() {}", {}},
        {"attribute in a string", "let s = \"#[tauri::command]\";\nfn save_note() {}", {}},
        {"fn inside a string after the attribute", "#[tauri::command]\nconst X: &str = \"fn fake(\";\nfn real() {}",
         {"ipc_command real a.rs:1"}},
        {"two commands, each on its attribute's line",
         "#[tauri::command]\nfn one() {}\n\n#[tauri::command]\n#[allow(dead_code)]\npub fn two(x: u8) {}",
         {"ipc_command one a.rs:1", "ipc_command two a.rs:4"}},
        {"raw identifier is not read", "#[tauri::command]\nfn r#type() {}", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nodes_of(extract_files({{"a.rs", c.text}})), c.nodes) << c.what;
    }
}

TEST(TauriIpcTest, WhichCallsMakeAnEdge) {
    const struct {
        std::string_view what;
        std::string text;
        Lines edges;
    } cases[] = {
        {"generic arguments and a double-quoted literal", "const n = await invoke<Note>(\"load_note\", { id });",
         {"a.ts -> load_note :1"}},
        {"spaces around the parenthesis and a single quote", "invoke ( 'save_note' )", {"a.ts -> save_note :1"}},
        {"a line break before the literal", "\n\ninvoke(\n  'save_note',\n)", {"a.ts -> save_note :3"}},
        {"a method call on an object", "api.invoke('save_note')", {"a.ts -> save_note :1"}},
        {"a template without substitution", "invoke(`save_note`)", {"a.ts -> save_note :1"}},
        {"a template with a substitution", "invoke(`save_${kind}`)", {}},
        {"a variable", "invoke(command)", {}},
        {"an empty literal", "invoke('')", {}},
        {"a hyphen", "invoke('save-note')", {}},
        {"a leading digit", "invoke('1note')", {}},
        {"an escape is not decoded", R"(invoke('save\u005fnote'))", {}},
        {"a letter before the word", "myinvoke('save_note')", {}},
        {"a digit or underscore before the word", "x1invoke('a'); _invoke('b')", {}},
        {"a capital letter", "Invoke('save_note')", {}},
        {"inside a comment or a string", "// invoke('a')\nconst s = \"invoke('b')\";\n/* invoke('c') */", {}},
        {"the same call twice", "invoke('a');\ninvoke('a');", {"a.ts -> a :1", "a.ts -> a :2"}},
        {"a name no source defines", "invoke('nobody_defines_this')", {"a.ts -> nobody_defines_this :1"}},
        {"no call at all", "export const x = 1;", {}},
    };
    for (const auto& c : cases) {
        const Extraction extraction = extract_files({{"a.ts", c.text}});
        EXPECT_EQ(edges_of(extraction), c.edges) << c.what;
        // The module node is there with or without a call, and no node is made for the command an
        // edge points to, even one that no source defines.
        EXPECT_EQ(nodes_of(extraction), (Lines{"ui_module a.ts a.ts:1"})) << c.what;
    }
}

TEST(TauriIpcTest, ACommandFromAnOrdinarySourceOutranksOneFromATestSource) {
    const std::string command = "#[tauri::command]\nfn save_note() {}";
    const struct {
        std::string_view what;
        Files files;
        Lines nodes;
    } cases[] = {
        {"test source first", {{"tests/a.rs", command}, {"src/b.rs", "\n" + command}}, {"ipc_command save_note src/b.rs:2"}},
        {"test source last", {{"src/b.rs", command}, {"src/c_test.rs", command}}, {"ipc_command save_note src/b.rs:1"}},
        {"two ordinary sources: the first stays", {{"src/b.rs", command}, {"src/c.rs", command}},
         {"ipc_command save_note src/b.rs:1"}},
        {"two test sources: the first stays", {{"tests/a.rs", command}, {"src/b_test.rs", command}},
         {"ipc_command save_note tests/a.rs:1"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(nodes_of(extract_files(c.files)), c.nodes) << c.what;
    }
}

TEST(TauriIpcTest, SourcesAreToldApartByTheirEnding) {
    // A TypeScript source holding Rust text is front-end code; a Rust source gets no module node.
    const Extraction extraction = extract_files({
        {"src/lib.rs", "fn main() { invoke(\"a\"); }"},
        {"web/x.tsx", "#[tauri::command]\nfn save_note() {}"},
    });
    EXPECT_EQ(nodes_of(extraction), (Lines{"ui_module web/x.tsx web/x.tsx:1"}));
    EXPECT_TRUE(extraction.edges.empty());

    const auto reader = make_tauri_ipc_extractor();
    EXPECT_EQ(reader->name(), "tauri_ipc");
    for (const std::string_view path : {"src/lib.rs", "a.ts", "b/c.tsx", ".rs", "types.d.ts"}) {
        EXPECT_TRUE(reader->accepts(path)) << path;
    }
    // Case counts and the dot is required: ".rs" alone is accepted and "rs" is not, while
    // types.d.ts passes by its final ".ts".
    for (const std::string_view path : {"a.js", "a.jsx", "a.mts", "a.RS", "a.Ts", "a.TSX", "rs", "a.rs.bak"}) {
        EXPECT_FALSE(reader->accepts(path)) << path;
    }
}

// Crafted sources cost bounded time: long white space after `invoke` and after `fn`, and many
// attributes without a function.
TEST(TauriIpcTest, CraftedSourcesFinishAndKeepWhatFollows) {
    // 1 << 20 gives 1048576 blanks, enough for a search that backtracks over them from each
    // position to become unworkably slow.
    const std::string spaces(1 << 20, ' ');
    std::string attributes;
    for (int i = 0; i < 50000; ++i) attributes += "#[tauri::command] ";
    const RegexGiveUpTally give_ups;
    const Extraction extraction = extract_files({
        {"a.ts", "invoke" + spaces + "x;\ninvoke('after')"},
        {"b.rs", "#[tauri::command] fn" + spaces + "x;\n#[tauri::command]\nfn after() {}"},
        {"c.rs", attributes + "\n// " + std::string(250, '-') + "\n#[tauri::command]\nfn last() {}"},
    });
    EXPECT_EQ(edges_of(extraction), (Lines{"a.ts -> after :2"}));
    EXPECT_EQ(nodes_of(extraction), (Lines{"ui_module a.ts a.ts:1", "ipc_command after b.rs:2", "ipc_command last c.rs:3"}));
    // No file gave up, so the results above come from complete scans.
    EXPECT_EQ(give_ups.files(), 0u);
}

}  // namespace
}  // namespace kestrune::context_engine::topology::tauri_ipc_test

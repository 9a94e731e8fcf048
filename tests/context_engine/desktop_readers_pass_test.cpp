// The schema, desktop command and user-interface call readers in a real pass: a small repository
// walked, read by the registered readers and stored, so that commands meet their calls, calls
// meet the declared route through its normal form, and tables meet the tables they reference.
#include <gtest/gtest.h>

#include "context_engine/topology/db_fk.hpp"
#include "context_engine/topology/tauri_ipc.hpp"
#include "context_engine/topology/ui_rest.hpp"
#include "context_engine/topology/walk.hpp"
#include "persist_fixture.hpp"
#include "services/monitor/monitor_test_files.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::context_engine::topology::testing::desktop_readers_pass_test {
namespace {

using Lines = std::vector<std::string>;

// Stands in for the route reader: the server declares GET /api/users/{id}.
class DeclaredRoute : public TopologyExtractor {
public:
    std::string_view name() const override { return "rust_routes"; }
    // No path is accepted, and extract ignores the files it is given, so the route reaches the
    // pass only if the walk calls extract even on a reader that accepted nothing.
    bool accepts(std::string_view) const override { return false; }
    Extraction extract(const SourceFiles&) const override {
        return Extraction{{NodeDraft{"route", "/api/users/{id}", "GET", "src/api/users.rs", 7, "{}"}}, {}, {}};
    }
};

class DesktopReadersPassTest : public PersistTest {};

TEST_F(DesktopReadersPassTest, CommandsCallsRoutesAndTablesMeetInTheStoredTopology) {
    kestrune::testing::TempFolder repo("desktop-readers");
    using kestrune::testing::write_text;
    write_text(repo.path() / "src/commands.rs",
               "use tauri::State;\n\n#[tauri::command]\npub async fn save_note(state: State<'_, App>) -> Result<(), String> {\n"
               "    Ok(())\n}\n");
    // One module makes both kinds of call. The template path `/api/users/${id}` is spelled
    // differently from the declared `/api/users/{id}`, so the two meet only if the parameter is
    // normalised.
    write_text(repo.path() / "App/kestrune/ui/src/api.ts",
               "import { invoke } from '@tauri-apps/api/core';\n"
               "export const user = (id: string) => request<User>(\"GET\", `/api/users/${id}`);\n"
               "export const save = () => invoke('save_note');\n");
    // Only notes has a CREATE TABLE here; projects appears solely as the target of REFERENCES.
    write_text(repo.path() / "src/db/schema.rs",
               "pub const SCHEMA: &str = r#\"\n"
               "CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id));\n"
               "\"#;\n");

    ExtractorRegistry registry;
    registry.push_back(make_db_fk_extractor());
    registry.push_back(std::make_unique<DeclaredRoute>());
    registry.push_back(make_tauri_ipc_extractor());
    registry.push_back(make_ui_rest_extractor());
    // These names have to stay in step with the readers pushed above; DeclaredRoute goes by the
    // rust_routes that its name() returns.
    registry_ = registry_of({"db_fk", "rust_routes", "tauri_ipc", "ui_rest"});

    auto walk = walk_and_extract(registry, repo.path().string(), "p1");
    // This has to be an ASSERT, since the lines below dereference walk.
    ASSERT_TRUE(walk) << walk.error().to_string();
    EXPECT_TRUE(walk->errors.empty());
    persist(*walk);

    // The whole list is compared, so a stray or missing edge fails too. The ui_rest edge ends at
    // the declared route's name, not at the path as the call wrote it.
    EXPECT_EQ(edges(), (Lines{"App/kestrune/ui/src/api.ts->/api/users/{id} ui_rest",
                              "App/kestrune/ui/src/api.ts->save_note tauri_ipc", "notes->projects db_fk"}));
    // Five nodes and no more: the call adds no second route beside the declared one, and both
    // calls share a single ui_module node.
    EXPECT_EQ(node_names(), (Lines{"ipc_command:save_note", "route:/api/users/{id}?GET", "table:notes", "table:projects",
                                   "ui_module:App/kestrune/ui/src/api.ts"}));
    EXPECT_EQ(text("SELECT source_file || ':' || source_line FROM topology_node WHERE kind = 'ipc_command'"),
              "src/commands.rs:3");
    EXPECT_EQ(text("SELECT attrs_json FROM topology_node WHERE name = 'notes'"), "{}");
    // The attribute tells a table known only through a foreign key from one whose CREATE TABLE was
    // read, such as notes with its empty {}.
    EXPECT_EQ(text("SELECT attrs_json FROM topology_node WHERE name = 'projects'"), R"({"discovered_via":"fk"})");
    EXPECT_EQ(text("SELECT e.attrs_json FROM topology_edge e WHERE e.extractor = 'ui_rest'"), R"({"method":"GET"})");
}

}  // namespace
}  // namespace kestrune::context_engine::topology::testing::desktop_readers_pass_test

// Throughput (bytes per second) of the schema, desktop command and user-interface call readers on
// large generated sources of the shapes they read, and of the schema reader on a crafted
// migration of unclosed CREATE TABLE openings, which a lazy statement pattern would read in time
// quadratic in its size.
#include <string>

#include <benchmark/benchmark.h>

#include "context_engine/topology/db_fk.hpp"
#include "context_engine/topology/tauri_ipc.hpp"
#include "context_engine/topology/ui_rest.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune::context_engine::topology;

// Builds source text in memory, hands it to one reader as a single `SourceFile`, and reports bytes
// per second plus the edge count of the last pass. The generators append whole blocks until the
// text reaches `kSourceBytes`; the crafted migration has a smaller limit of its own. Each
// benchmark keeps its text in a function-local static, so it is built on the first call and
// outside the timed loop, and `run_desktop_reader` does the timing for them all. The
// user-interface text feeds two readers, the command reader and the REST reader.
const std::size_t kSourceBytes = kestrune::bench::sized<std::size_t>(8u << 20, 64u << 10);
const std::size_t kCraftedBytes = kestrune::bench::sized<std::size_t>(1u << 20, 64u << 10);

std::string generated_migrations() {
    std::string text = "pub const MIGRATIONS: &[&str] = &[\n";
    for (std::size_t i = 0; text.size() < kSourceBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "    r#\"CREATE TABLE IF NOT EXISTS t" + n + " (\n        id TEXT PRIMARY KEY,\n";
        // `i / 2` names an earlier table, or the table itself for t0: t5 refers to t2, and t1 to
        // t0.
        text += "        parent_id TEXT REFERENCES t" + std::to_string(i / 2) + "(id) ON DELETE CASCADE,\n";
        // The nested parentheses close within the column, so the first `)` after the table's `(`
        // does not end the table body.
        text += "        name TEXT NOT NULL DEFAULT (lower(hex(randomblob(4)))),\n";
        text += "        FOREIGN KEY (name) REFERENCES names (name)\n    );\n";
        text += "    CREATE INDEX idx_t" + n + " ON t" + n + "(parent_id);\"#,\n";
        if (i % 50 == 0) text += "    \"DROP TABLE IF EXISTS old" + n + "; ALTER TABLE t" + n + " RENAME TO old" + n + ";\",\n";
    }
    return text + "];\n";
}

std::string generated_commands() {
    std::string text;
    for (std::size_t i = 0; text.size() < kSourceBytes; ++i) {
        const std::string n = std::to_string(i);
        // The names match the `invoke` calls of `generated_ui_calls`, but no benchmark here puts
        // both texts into one run, so a command never meets its caller. The quote in `'_` is a
        // lifetime and opens no character literal.
        text += "/// Saves one note.\n#[tauri::command]\npub async fn save_note_" + n +
                "(state: State<'_, App>, note: Note) -> Result<(), String> {\n";
        text += "    let sql = \"INSERT INTO notes VALUES (?1)\"; state.db.execute(sql, [note.id]).map_err(|e| e.to_string())\n}\n";
    }
    return text;
}

std::string generated_ui_calls() {
    std::string text = "import { invoke } from '@tauri-apps/api/core';\n";
    for (std::size_t i = 0; text.size() < kSourceBytes; ++i) {
        const std::string n = std::to_string(i);
        text += "export const load" + n + " = (id: string) => request<Note[]>(\"GET\", `/api/notes/${id}?page=" + n + "`);\n";
        text += "export async function save" + n + "(note: Note): Promise<void> {\n  await invoke<void>('save_note_" + n +
                "', { note });\n  const r = await fetch(`${base}/api/v1/notes/${note.id}`, { method: 'PUT' });\n";
        // `request<T>` stands in a comment here and is no call, unlike the `request<Note[]>`
        // above.
        text += "  if (!r.ok) throw new Error(`failed: ${r.status}`); // request<T> in a comment\n}\n";
    }
    return text;
}

void run_desktop_reader(benchmark::State& state, const TopologyExtractor& reader, const SourceFile& file) {
    const SourceFiles files{&file};
    std::size_t edges = 0;
    for (auto _ : state) {
        const Extraction extraction = reader.extract(files);
        // Keeping the count past the loop also gives the extraction a visible use.
        edges = extraction.edges.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(file.content.size()));
    state.counters["edges"] = static_cast<double>(edges);
}

void BM_DbFkMigrations(benchmark::State& state) {
    static const SourceFile file{"src/db/migrations.rs", generated_migrations()};
    // The reader is a temporary that lives until this full expression ends, so the reference
    // passed on stays valid for the whole run.
    run_desktop_reader(state, *make_db_fk_extractor(), file);
}
BENCHMARK(BM_DbFkMigrations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DbFkUnclosedOpenings(benchmark::State& state) {
    static const SourceFile file{"src/db/migrations/big.rs", [] {
                                     // The piece is 32 bytes and has no `)` or `;`, so 1 MiB holds
                                     // 32,768 openings. Scanning from each to the end of the text
                                     // would read about 17 billion characters.
                                     std::string text;
                                     while (text.size() < kCraftedBytes) text += "CREATE TABLE t (x REFERENCES u (";
                                     return text;
                                 }()};
    run_desktop_reader(state, *make_db_fk_extractor(), file);
}
BENCHMARK(BM_DbFkUnclosedOpenings)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TauriIpcCommands(benchmark::State& state) {
    static const SourceFile file{"src/commands.rs", generated_commands()};
    run_desktop_reader(state, *make_tauri_ipc_extractor(), file);
}
BENCHMARK(BM_TauriIpcCommands)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TauriIpcInvocations(benchmark::State& state) {
    static const SourceFile file{"App/kestrune/ui/src/api.ts", generated_ui_calls()};
    run_desktop_reader(state, *make_tauri_ipc_extractor(), file);
}
BENCHMARK(BM_TauriIpcInvocations)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UiRestCalls(benchmark::State& state) {
    static const SourceFile file{"App/kestrune/ui/src/api.ts", generated_ui_calls()};
    run_desktop_reader(state, *make_ui_rest_extractor(), file);
}
BENCHMARK(BM_UiRestCalls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

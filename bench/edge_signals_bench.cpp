// The edge signals and the derive context's repository walk, at the sizes the edge derivation
// plans for (the whole plan should stay under 2 s for 2,000 active nodes):
//   BM_ContentReference/<nodes>: nodes with 4 KiB of prose each that mentions other nodes by name,
//     scope name and synonym, with 200 synonyms in the taxonomy. One pass per content for all
//     terms, so time should grow with nodes x content, not with nodes x terms x content.
//   BM_MappingOverlap/<nodes>: nodes of 20 files each, in groups of ten that share files.
//   BM_TopologyBridge/<nodes>: the same nodes and 20,000 code references between their files.
//   BM_CollectRepoFiles/<files>: the derive context's walk of a repository (names and metadata).
#include <fstream>

#include <benchmark/benchmark.h>

#include "context_engine/edges/repo_files.hpp"
#include "context_engine/edges/signals/content_reference.hpp"
#include "context_engine/edges/signals/mapping_overlap.hpp"
#include "context_engine/edges/signals/topology_bridge.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "services/monitor/ignore_set.hpp"
#include "smoke.hpp"
#include "../tests/support/temp_folder.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kestrune::context_engine::edges;
using kestrune::bench::sized;

constexpr int kDomains = 200;  // ten nodes a domain at 2,000 nodes
constexpr int kNamedNodes = 8;
constexpr int kSynonyms = 200;
constexpr std::size_t kContentBytes = 4 * 1024;
constexpr int kFilesPerNode = 20;
constexpr int kReferences = 20'000;

struct BenchDb {
    kestrune::testing::TempFolder folder{"bench-edge-signals"};
    kestrune::db::Connection conn = [this] {
        auto opened = kestrune::db::Connection::open(folder / "kestrune.db");
        if (!opened || !kestrune::db::schema::migrate_main_db(*opened)) std::abort();
        if (!opened->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');")) std::abort();
        return std::move(*opened);
    }();
};

std::string domain(int i) { return "domain" + std::to_string(i % kDomains); }
std::string node_name(int i) { return "Service " + std::to_string(i); }
std::string file_of(int node, int k) {
    // Nodes of one group map overlapping halves of the group's files.
    const int group = node % kDomains;
    return "src/" + domain(group) + "/f" + std::to_string((node / kDomains) * (kFilesPerNode / 2) + k) + ".ts";
}

// Each content names eight other nodes, its own domain and the next one, and two synonyms, among
// prose that mentions nothing; scope names are shared by groups of nodes, so a domain mention
// proposes a whole group.
DeriveContext make_context(int nodes) {
    DeriveContext context;
    for (int i = 0; i < nodes; ++i) {
        kestrune::db::queries::ContextNode node;
        node.id = "n" + std::to_string(i);
        node.project_id = "P";
        node.name = node_name(i);
        node.scope_name = domain(i);
        std::string& content = node.content;
        content = "# " + node.name + "\nPart of the " + domain(i) + " flows, next to " + domain(i + 1) +
                              "; also called alias" + std::to_string(i % kSynonyms) + " or alias" +
                              std::to_string((i + 1) % kSynonyms) + ".\n";
        for (int k = 1; k <= kNamedNodes; ++k) content += "It relies on " + node_name((i * 7 + k * 13) % nodes) + ".\n";
        while (content.size() < kContentBytes) {
            content += "Keep handlers small and errors typed; nothing here talks to the network directly.\n";
        }
        auto& files = context.node_files[node.id];
        for (int k = 0; k < kFilesPerNode; ++k) files.insert(file_of(i, k));
        context.nodes.push_back(std::move(node));
    }
    return context;
}

void add_synonyms(kestrune::db::Connection& conn) {
    for (int i = 0; i < kSynonyms; ++i) {
        if (!conn.execute("INSERT INTO taxonomy_entry (project_id, canonical, synonym, source) VALUES (NULL, ?1, ?2, 'user')",
                          domain(i), "alias" + std::to_string(i))) {
            std::abort();
        }
    }
    for (int d = 0; d < kDomains; ++d) {
        if (!conn.execute("INSERT INTO taxonomy_entry (project_id, canonical, synonym, source) VALUES (NULL, ?1, ?1, 'user')",
                          domain(d))) {
            std::abort();
        }
    }
}

void add_references(kestrune::db::Connection& conn, int nodes) {
    if (!conn.execute_batch("BEGIN")) std::abort();
    for (int r = 0; r < kReferences; ++r) {
        const int from = r % nodes;
        const int to = (r * 31 + 7) % nodes;
        const std::string n = std::to_string(r);
        if (!conn.execute("INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file) VALUES "
                          "(?1, 'P', 'symbol', ?2, ?3, ?4)",
                          "t" + n, "sym" + n, n, file_of(to, r % kFilesPerNode)) ||
            !conn.execute("INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file) VALUES "
                          "(?1, 'P', 'module', ?2, ?3, ?2)",
                          "s" + n, file_of(from, r % kFilesPerNode), n) ||
            !conn.execute("INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, "
                          "source_file) VALUES (?1, 'P', ?2, ?3, 'imports', 'bench', ?4)",
                          "e" + n, "s" + n, "t" + n, file_of(from, r % kFilesPerNode))) {
            std::abort();
        }
    }
    if (!conn.execute_batch("COMMIT")) std::abort();
}

template <typename Signal>
void run_signal(benchmark::State& state, BenchDb& db, const DeriveContext& context) {
    const Signal signal;
    std::size_t candidates = 0;
    for (auto _ : state) {
        const auto out = signal.evaluate(db.conn, "P", context);
        candidates = out.candidates.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["candidates"] = static_cast<double>(candidates);
}

void BM_ContentReference(benchmark::State& state) {
    BenchDb db;
    add_synonyms(db.conn);
    const auto context = make_context(static_cast<int>(state.range(0)));
    run_signal<signals::ContentReferenceSignal>(state, db, context);
}
BENCHMARK(BM_ContentReference)
    ->Arg(sized<std::int64_t>(1'000, 10))
    ->Arg(sized<std::int64_t>(2'000, 20))
    ->Unit(benchmark::kMillisecond);

void BM_MappingOverlap(benchmark::State& state) {
    BenchDb db;
    const auto context = make_context(static_cast<int>(state.range(0)));
    run_signal<signals::MappingOverlapSignal>(state, db, context);
}
BENCHMARK(BM_MappingOverlap)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_TopologyBridge(benchmark::State& state) {
    BenchDb db;
    const int nodes = static_cast<int>(state.range(0));
    add_references(db.conn, nodes);
    const auto context = make_context(nodes);
    run_signal<signals::TopologyBridgeSignal>(state, db, context);
}
BENCHMARK(BM_TopologyBridge)->Arg(sized<std::int64_t>(2'000, 20))->Unit(benchmark::kMillisecond);

void BM_CollectRepoFiles(benchmark::State& state) {
    kestrune::testing::TempFolder repo("bench-derive-repo");
    const int files = static_cast<int>(state.range(0));
    for (int i = 0; i < files; ++i) {
        const fs::path dir = repo / "src" / ("a" + std::to_string(i / 1000)) / ("b" + std::to_string(i / 50));
        if (i % 50 == 0) fs::create_directories(dir);
        std::ofstream(dir / ("f" + std::to_string(i) + ".ts")) << "x";
    }
    fs::create_directory_symlink(repo.path(), repo / "src/root_link");
    const auto skipped = kestrune::services::monitor::skipped_dir_names({});
    std::size_t listed = 0;
    for (auto _ : state) {
        listed = collect_repo_files(fs::canonical(repo.path()), skipped).size();
        benchmark::DoNotOptimize(listed);
    }
    state.counters["files"] = static_cast<double>(listed);
}
BENCHMARK(BM_CollectRepoFiles)->Arg(sized<std::int64_t>(50'000, 100))->Unit(benchmark::kMillisecond);

}  // namespace

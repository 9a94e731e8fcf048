// Fixtures shared by the edge benchmarks: a project of `nodes` context nodes in domains of ten,
// each with 4 KiB of prose that names other nodes, domains and synonyms, 20 files per node that
// overlap within its domain, 200 synonyms, and 20,000 code references between the nodes' files.
#pragma once

#include <cstdlib>
#include <string>

#include "context_engine/edges/edge_signal.hpp"
#include "db/connection.hpp"
#include "db/schema/main_migrations.hpp"
#include "../tests/support/temp_folder.hpp"

namespace kestrune::bench::edges {

using kestrune::context_engine::edges::DeriveContext;

inline constexpr int kDomains = 200;  // ten nodes a domain at 2,000 nodes
inline constexpr int kNamedNodes = 8;
inline constexpr int kSynonyms = 200;
inline constexpr std::size_t kContentBytes = 4 * 1024;
inline constexpr int kFilesPerNode = 20;
inline constexpr int kReferences = 20'000;

struct BenchDb {
    kestrune::testing::TempFolder folder{"bench-edge-signals"};
    kestrune::db::Connection conn = [this] {
        auto opened = kestrune::db::Connection::open(folder / "kestrune.db");
        if (!opened || !kestrune::db::schema::migrate_main_db(*opened)) std::abort();
        if (!opened->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');")) std::abort();
        return std::move(*opened);
    }();
};

inline std::string domain(int i) { return "domain" + std::to_string(i % kDomains); }
inline std::string node_name(int i) { return "Service " + std::to_string(i); }
inline std::string file_of(int node, int k) {
    // Nodes of one group map overlapping halves of the group's files.
    const int group = node % kDomains;
    return "src/" + domain(group) + "/f" + std::to_string((node / kDomains) * (kFilesPerNode / 2) + k) + ".ts";
}

// Each content names eight other nodes, its own domain and the next one, and two synonyms, among
// prose that mentions nothing; scope names are shared by groups of nodes, so a domain mention
// proposes a whole group.
inline DeriveContext make_context(int nodes) {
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

inline void add_synonyms(kestrune::db::Connection& conn) {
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

inline void add_references(kestrune::db::Connection& conn, int nodes) {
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

}  // namespace kestrune::bench::edges

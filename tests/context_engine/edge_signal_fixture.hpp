// A migrated main database (projects p1 and p2, no taxonomy entries) and a derive context built
// by hand, for the tests of the edge signals: nodes are added as active or inactive, files are
// given to nodes directly, and code references are written as topology rows.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context_engine/edges/edge_signal.hpp"
#include "db/hook_tables_fixture.hpp"

namespace kestrune::context_engine::edges::testing {

class EdgeSignalTest : public db::testing::HookTablesTest {
protected:
    EdgeSignalTest() { run("DELETE FROM taxonomy_entry;"); }

    // An active node is in the context's `nodes`; an inactive one only owns files.
    void add_node(const std::string& id, const std::string& name, const std::string& content = "",
                  const std::string& scope_name = "", bool active = true) {
        if (!active) return;
        db::queries::ContextNode node;
        node.id = id;
        node.project_id = "p1";
        node.name = name;
        node.scope_name = scope_name;
        node.content = content;
        context_.nodes.push_back(std::move(node));
    }

    void own(const std::string& node_id, std::initializer_list<std::string> files) {
        auto& set = context_.node_files[node_id];
        set.insert(files.begin(), files.end());
    }

    // A code reference in `from_file` to a symbol defined in `to_file` (none: a node without a file).
    void reference(const std::string& from_file, const std::optional<std::string>& to_file,
                   const std::string& symbol = "sym") {
        const std::string n = std::to_string(++references_);
        auto done = conn_.execute(
            "INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file) VALUES "
            "(?1, 'p1', 'module', ?2, ?3, ?2)",
            "from" + n, from_file, n);
        ASSERT_TRUE(done) << done.error().to_string();
        done = conn_.execute(
            "INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file) VALUES "
            "(?1, 'p1', 'symbol', ?2, ?3, ?4)",
            "to" + n, symbol, n, to_file);
        ASSERT_TRUE(done) << done.error().to_string();
        done = conn_.execute(
            "INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, source_file) "
            "VALUES (?1, 'p1', ?2, ?3, 'imports', 'test', ?4)",
            "edge" + n, "from" + n, "to" + n, from_file);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    void synonyms(const std::string& canonical, std::initializer_list<std::string> synonyms,
                  const std::optional<std::string>& project = std::nullopt) {
        for (const auto& synonym : synonyms) {
            auto done = conn_.execute(
                "INSERT INTO taxonomy_entry (project_id, canonical, synonym, source) VALUES (?1, ?2, ?3, 'user')",
                project, canonical, synonym);
            ASSERT_TRUE(done) << done.error().to_string();
        }
    }

    SignalOutput evaluate(const EdgeSignal& signal) { return signal.evaluate(conn_, "p1", context_); }

    // Each candidate as "source->target", in order.
    static std::vector<std::string> pairs_of(const SignalOutput& output) {
        std::vector<std::string> pairs;
        for (const auto& candidate : output.candidates) pairs.push_back(candidate.source_node_id + "->" + candidate.target_node_id);
        return pairs;
    }

    static const EdgeCandidate* find(const SignalOutput& output, const std::string& source, const std::string& target) {
        for (const auto& candidate : output.candidates) {
            if (candidate.source_node_id == source && candidate.target_node_id == target) return &candidate;
        }
        return nullptr;
    }

    DeriveContext context_;

private:
    int references_ = 0;
};

}  // namespace kestrune::context_engine::edges::testing

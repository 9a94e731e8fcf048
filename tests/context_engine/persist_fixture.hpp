// A migrated main database with projects p1 and p2, fake readers that only carry a name, and builders of
// one pass's walk output, for the tests of the topology persistence.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context_engine/topology/persist.hpp"
#include "db/connection.hpp"
#include "db/hook_tables_fixture.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::context_engine::topology::testing {

class NamedExtractor : public TopologyExtractor {
public:
    explicit NamedExtractor(std::string name) : name_(std::move(name)) {}
    std::string_view name() const override { return name_; }
    bool accepts(std::string_view) const override { return false; }
    Extraction extract(const SourceFiles&) const override { return {}; }

private:
    std::string name_;
};

inline ExtractorRegistry registry_of(const std::vector<std::string>& names) {
    ExtractorRegistry registry;
    for (const auto& name : names) registry.push_back(std::make_unique<NamedExtractor>(name));
    return registry;
}

inline NodeDraft module(std::string name, std::string attrs = "{}") {
    NodeDraft draft{"ts_module", name, std::nullopt, name, 1, std::move(attrs)};
    return draft;
}

inline NodeKey module_key(std::string name) { return NodeKey{"ts_module", std::move(name), std::nullopt}; }

inline EdgeDraft imports(std::string from, std::string to, std::optional<std::string> file = std::nullopt,
                         std::string attrs = "{}") {
    if (!file) file = from;
    return EdgeDraft{module_key(from), module_key(std::move(to)), "imports", std::move(file), 1, std::move(attrs)};
}

// The hook tables' database: projects p1 and p2, with its `run`, `count` and `text` helpers on a
// connection of its own; the passes write through a second connection behind the labelled lock,
// as the sink's do, and read the stored graph through a snapshot reader on the same file.
class PersistTest : public db::testing::HookTablesTest {
protected:
    static db::Connection open_file(const std::filesystem::path& file) {
        auto connection = db::Connection::open(file);
        if (!connection) throw std::runtime_error(connection.error().to_string());
        return std::move(*connection);
    }

    Result<PersistOutcome> persist_with(const std::string& project, services::changes::TopologyTrigger trigger,
                                        const WalkOutput& walk) {
        return persist_topology_extraction(database_, registry_, project, trigger, walk, batching_);
    }

    // "a->b" lines of the project's edges as readers see them (by node name, with extractor), sorted.
    std::vector<std::string> edges(const std::string& project = "p1") { return edge_lines(project, "''"); }
    // The same with each edge's attributes after its extractor.
    std::vector<std::string> edges_with_attrs() { return edge_lines("p1", "' ' || e.attrs_json"); }

    std::vector<std::string> edge_lines(const std::string& project, const std::string& attrs) {
        std::vector<std::string> out;
        auto statement = conn_.prepare(
            "SELECT s.name || '->' || t.name || ' ' || e.extractor || " + attrs + " FROM topology_edge_visible e "
            "JOIN topology_node_visible s ON s.id = e.source_id JOIN topology_node_visible t ON t.id = e.target_id "
            "WHERE e.project_id = ?1 ORDER BY 1");
        EXPECT_TRUE(statement);
        statement->bind_all(project);
        while (*statement->step()) out.push_back(statement->column_text(0));
        return out;
    }

    // The project's nodes as readers see them, sorted.
    std::vector<std::string> node_names(const std::string& project = "p1") {
        std::vector<std::string> out;
        auto statement = conn_.prepare(
            "SELECT kind || ':' || name || COALESCE('?' || qualifier, '') FROM topology_node_visible "
            "WHERE project_id = ?1 ORDER BY 1");
        EXPECT_TRUE(statement);
        statement->bind_all(project);
        while (*statement->step()) out.push_back(statement->column_text(0));
        return out;
    }

    PersistOutcome persist(const WalkOutput& walk,
                           services::changes::TopologyTrigger trigger = services::changes::TopologyTrigger::Manual) {
        auto outcome = persist_with("p1", trigger, walk);
        EXPECT_TRUE(outcome) << outcome.error().to_string();
        return outcome ? std::move(*outcome) : PersistOutcome{};
    }

    static WalkOutput walk_of(std::vector<ExtractorOutput> outputs, std::size_t files = 0) {
        WalkOutput walk;
        walk.files.resize(files);
        walk.outputs = std::move(outputs);
        walk.repo_present = true;
        return walk;
    }

    ExtractorRegistry registry_ = registry_of({"db_fk", "ts_import", "ui_rest"});
    db::DbMutex mutex_{open_file(folder_ / "kestrune.db")};
    PassDatabase database_{[this] { return db::lock_db(mutex_, "test::persist"); }, (folder_ / "kestrune.db").string(), {}};
    PassBatching batching_{};
};

}  // namespace kestrune::context_engine::topology::testing

// Test support of the sync group: a migrated main database and version-history database in a
// temporary folder, a few seeded planning rows, received operations made to order, and readers of
// what the road wrote (operations, conflicts, version events).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "sync/apply.hpp"
#include "sync/effect_seams.hpp"
#include "sync/local_op.hpp"

namespace kestrune::testing {

// Project P holds phase PH1 with tasks T1 (pending) and T2 (in_progress); project Q holds phase
// QPH with task QT. Every id is the literal text used below.
class SyncDbTest : public ::testing::Test {
protected:
    SyncDbTest()
        : folder_("sync"), main_(migrated_main_db(folder_ / "kestrune.db")), version_(open_version_db()) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project P', 'goal'), ('Q', 'Project Q', 'goal')");
        exec("INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH1', 'P', 'One', 1), ('QPH', 'Q', 'Q one', 1)");
        exec("INSERT INTO task (id, phase_id, name, status, task_order) VALUES "
             "('T1', 'PH1', 'First', 'pending', 1), ('T2', 'PH1', 'Second', 'in_progress', 2), "
             "('QT', 'QPH', 'Other', 'pending', 1)");
    }

    db::Connection& main() { return main_; }
    std::filesystem::path main_path() const { return folder_ / "kestrune.db"; }
    std::filesystem::path version_path() const { return folder_ / "kestrune.version.db"; }
    db::Connection& version() { return version_; }
    sync::ApplyContext context() { return sync::ApplyContext{folder_.path(), main_, &version_}; }

    void exec(std::string_view sql) {
        auto done = main_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }

    void share(std::string_view project, std::string_view role, std::string_view status) {
        auto done = main_.execute(
            "INSERT INTO sync_state (project_id, cloud_project_id, org_id, role_cache, status) VALUES (?1, 'cloud', 'org', ?2, ?3)",
            project, role, status);
        ASSERT_TRUE(done) << done.error();
    }

    // The first column of the first row as text ("NULL" for NULL, "<none>" for no row).
    std::string text(std::string_view sql) {
        auto value = main_.query_value(sql);
        if (!value) return "error: " + value.error().to_string();
        if (!*value) return "<none>";
        if (auto* t = std::get_if<std::string>(&**value)) return *t;
        if (auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
        if (auto* d = std::get_if<double>(&**value)) return "real:" + std::to_string(*d);
        return "NULL";
    }
    std::int64_t count(std::string_view table) { return std::stoll(text("SELECT COUNT(*) FROM " + std::string(table))); }

    // Rows of a query, every column as text ("NULL" for NULL), joined by '|'.
    std::vector<std::string> rows(db::Connection& connection, std::string_view sql) {
        std::vector<std::string> out;
        auto statement = connection.prepare(sql);
        EXPECT_TRUE(statement) << statement.error();
        if (!statement) return out;
        for (;;) {
            auto row = statement->step();
            EXPECT_TRUE(row) << row.error();
            if (!row || !*row) break;
            std::string line;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i) line += "|";
                line += statement->column_is_null(i) ? "NULL" : statement->column_text(i);
            }
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> rows(std::string_view sql) { return rows(main_, sql); }

    // kind|entity|entity_id|field|losing|winning|losing_actor|winning_actor|status, oldest first.
    std::vector<std::string> conflicts() {
        return rows(
            "SELECT kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, status "
            "FROM sync_conflict ORDER BY rowid");
    }

    // An operation as another member's device sends it (seq set, remote origin).
    static sync::LocalOp received(std::string op_id, sync::OpKind kind, std::string entity, std::string entity_id,
                                  nlohmann::json payload, std::string project = "P") {
        static std::int64_t next_seq = 1;
        sync::LocalOp op;
        op.op_id = std::move(op_id);
        op.project_id = std::move(project);
        op.device_id = "remote-device";
        op.counter = next_seq;
        op.seq = next_seq++;
        op.kind = kind;
        op.entity = std::move(entity);
        op.entity_id = std::move(entity_id);
        op.payload = std::move(payload);
        op.actor = "user";
        op.actor_detail = "peer";
        op.created_at = "2030-01-02T03:04:05.678Z";
        return op;
    }

private:
    db::Connection open_version_db() {
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        if (!conn) throw std::runtime_error(conn.error().to_string());
        if (auto migrated = db::schema::migrate_version_db(*conn); !migrated) {
            throw std::runtime_error(migrated.error().to_string());
        }
        return std::move(*conn);
    }

    TempFolder folder_;
    db::Connection main_;
    db::Connection version_;
};

// Installs effect seams for a scope and puts the "not built" ones back after it.
class ScopedSeams {
public:
    explicit ScopedSeams(sync::PostCommitSeams seams) { sync::install_post_commit_seams(std::move(seams)); }
    ~ScopedSeams() { sync::install_post_commit_seams({}); }
    ScopedSeams(const ScopedSeams&) = delete;
    ScopedSeams& operator=(const ScopedSeams&) = delete;
};

}  // namespace kestrune::testing

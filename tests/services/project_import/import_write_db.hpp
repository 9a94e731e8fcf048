// A migrated main database with a version history and a local-write road, for the steps after an
// apply that write through the road; project P, and import items built in memory.
// Kept in a namespace of its own: test files of one binary share compile batches.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/lock_guard.hpp"
#include "db/queries/ingestion_records.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::project_import::import_write_db {

class ImportWriteDb {
public:
    ImportWriteDb()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          version_(open_version_db()),
          road_(std::make_shared<sync::EntityEvents>(), &version_, folder_.path()) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '')");
    }

    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        if (!done) throw std::runtime_error("exec: " + done.error().to_string());
    }
    // Rows of a query, columns joined with '|' (NULL as "-").
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    std::string text(const std::string& sql) {
        auto all = rows(sql);
        return all.empty() ? std::string() : all.front();
    }

    db::DbMutex& db() { return *db_; }
    const sync::LocalWriteRoad& road() const { return road_; }

private:
    std::unique_ptr<db::Connection> open_version_db() {
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
        return std::make_unique<db::Connection>(std::move(*conn));
    }

    kestrune::testing::TempFolder folder_{"import-write"};
    std::shared_ptr<db::DbMutex> db_;
    sync::LocalWriteRoad::VersionDb version_;
    sync::LocalWriteRoad road_;
};

// An item of project P as the scan stores a document: {"preview": text}.
inline db::queries::IngestionItem doc_item(std::string path, const std::string& text, std::string status = "accepted",
                                           std::string category = "doc") {
    db::queries::IngestionItem item;
    item.project_id = "P";
    item.category = std::move(category);
    item.source_path = std::move(path);
    item.content = nlohmann::json{{"preview", text}}.dump();
    item.status = std::move(status);
    return item;
}

}  // namespace kestrune::services::project_import::import_write_db

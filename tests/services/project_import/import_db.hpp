// A migrated main database for the import tests: projects P and Q, P connected to `folder`.
// Kept in a namespace of its own: test files of one binary share compile batches.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "db/lock_guard.hpp"
#include "services/scan/scan_types.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"

namespace kestrune::services::project_import::import_db {

class ImportDb {
public:
    explicit ImportDb(const std::string& folder) : db_(kestrune::testing::shared_migrated_main_db()) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', ''), ('Q', 'Other', '');"
             "INSERT INTO repo_connection (id, project_id, path) VALUES ('c1', 'P', '" + folder + "');");
    }

    const std::shared_ptr<db::DbMutex>& db() const { return db_; }

    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        if (auto done = held.guard->execute_batch(sql); !done) throw std::runtime_error("exec: " + done.error().to_string());
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }

private:
    std::shared_ptr<db::DbMutex> db_;
};

inline scan::ScanItem item(std::string category, std::string path, std::string title, std::string content,
                           double confidence = 1.0) {
    return scan::ScanItem{std::move(category), std::move(path), std::move(title), std::move(content), confidence};
}

}  // namespace kestrune::services::project_import::import_db

// A hook intake over a migrated main database whose project p1 has a git repository as its root
// (README.md and src/app.ts committed) and whose project p2 names a folder that does not exist;
// plus helpers to build bodies and read rows back.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "services/hooks/hook_admission.hpp"
#include "services/hooks/hook_intake.hpp"
#include "support/libgit_repo.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::hooks::testing {

class HookIntakeTest : public ::testing::Test {
protected:
    HookIntakeTest() : repo_(folder_ / "repo") {
        repo_.write("README.md", "# readme\n");
        repo_.write("src/app.ts", "export {};\n");
        repo_.commit_all("first");
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + root() + "'), ('p2', '" +
            (folder_ / "gone").string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login form');");
    }

    std::string root() const { return repo_.path().string(); }

    static std::string body(const nlohmann::json& payload, std::string_view agent = "claude",
                            std::string_view project = "p1") {
        return nlohmann::json{{"project_id", project}, {"agent", agent}, {"event", "PostToolUse"}, {"payload", payload}}.dump();
    }
    nlohmann::json payload(nlohmann::json extra, std::string_view session = "s1") const {
        nlohmann::json p = {{"session_id", session}, {"cwd", root()}};
        if (extra.is_object()) p.update(extra);
        return p;
    }

    void run(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::run");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // The rows of a query, each row's columns joined with '|' (NULL as "-").
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }

    kestrune::testing::TempFolder folder_{"hook-intake"};
    kestrune::testing::LibgitRepo repo_;
    std::shared_ptr<db::DbMutex> db_ = kestrune::testing::shared_migrated_main_db();
    std::shared_ptr<HookAdmission> limiter_ = std::make_shared<HookAdmission>();
    // Silent until a test starts a worker on it.
    std::shared_ptr<sync::EntityEvents> events_ = std::make_shared<sync::EntityEvents>();
    HookIntake intake_{db_, nullptr, limiter_, events_};
};

}  // namespace kestrune::services::hooks::testing

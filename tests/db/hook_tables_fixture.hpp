// A migrated main database holding two projects (p1, p2) and one ticket (t1, "Login form", of
// p1), for the tests of the hook tables.
#pragma once

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/stored_values.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::testing {

class HookTablesTest : public ::testing::Test {
protected:
    HookTablesTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run(R"(INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');
               INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);
               INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login form');)");
    }

    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    std::int64_t count(const std::string& sql) {
        auto value = conn_.query_value(sql);
        if (!value || !*value) return -1;
        return std::get<std::int64_t>(**value);
    }

    std::string text(const std::string& sql) {
        auto value = conn_.query_value(sql);
        if (!value || !*value) return "<none>";
        if (const auto* t = std::get_if<std::string>(&**value)) return *t;
        return "<null>";
    }

public:
    // The canonical time `days` days before now.
    static std::string days_ago(int days) {
        return canonical_timestamp(std::chrono::system_clock::now() - std::chrono::hours(24 * days));
    }

    // Yesterday's UTC date ("YYYY-MM-DD"), to write times that the 90-day retention keeps.
    static std::string recent_day() { return days_ago(1).substr(0, 10); }
    // That date at `time_and_offset` ("03:04:05Z", "05:04:05.6789+02:00").
    static std::string recent(std::string_view time_and_offset) {
        return recent_day() + "T" + std::string(time_and_offset);
    }

protected:
    kestrune::testing::TempFolder folder_{"hook-tables"};
    Connection conn_;
};

}  // namespace kestrune::db::testing

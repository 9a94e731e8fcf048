// The main database of the board tests: project P with phase ph1, the ticket t1 ("Login", in
// review) and the ticket t2 ("Other", in progress), behind an application state whose services
// are attached (comments go through the real local-write road). Rows are written directly, in
// the stored canonical form; a receipt is built from the few members a case sets.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "api/api_test_support.hpp"
#include "db/lock_guard.hpp"
#include "support/query_rows.hpp"

namespace kestrune::services::board::board_fixture {

// The same instant as the created_at of t1 and t2, one hour before the default built_at of a
// receipt.
inline constexpr std::string_view kTaskCreated = "2026-03-01T09:00:00.000Z";

// An empty list gives [] and {"a", "b"} gives ["a","b"]. Items are placed between the quotes
// unchanged, so pass text that needs no JSON escaping.
inline std::string json_list(const std::vector<std::string>& items) {
    std::string out = "[";
    for (const auto& item : items) {
        // The text holds just the opening bracket before the first item, so a longer text means
        // that a comma is due.
        if (out.size() > 1) out += ',';
        out += '"' + item + '"';
    }
    return out + "]";
}

// Every member has a default, so a case names only what matters to it. Designated initialisers
// must follow the order of declaration. The id is the one value a case has to choose, as it
// identifies the row to checks, verdicts and actions.
struct Receipt {
    std::string id = {};
    std::string task = "t1";
    std::string built_at = "2026-03-01T10:00:00.000Z";
    std::string proposal = "review";
    std::vector<std::string> this_ticket = {};
    std::string facts = "[]";
    std::string unexplained = "[]";
    std::string sections = {};  // written from this_ticket when empty
    std::string sources = R"({"sessions":1,"touches":0,"change_events":1,"commits":0,"claims":false})";
};

// Every seeding method ends in run, which takes the lock through held and throws when SQLite
// refuses the row. Insert parents first: a task before its receipt, and a receipt before its
// checks and verdicts.
class BoardDb {
public:
    BoardDb()
        : state_(api::testing::test_state_with_main_db(
              "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '');"
              "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
              "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
              " ('t1', 'ph1', 'Login', 'review', '2026-03-01T09:00:00.000Z'),"
              " ('t2', 'ph1', 'Other', 'in_progress', '2026-03-01T09:00:00.000Z');")) {}

    app::AppState& state() { return *state_; }

    // Runs `work` with the main connection held, as the services expect.
    template <typename Work>
    auto held(Work&& work) {
        // The lock lasts until work has returned. Work must not call run or rows, which would ask
        // for the same lock again, and must not return anything that points into the connection.
        auto lock = db::db_lock_guard(*state_->db, "test::board");
        return work(*lock.guard);
    }

    template <typename... Args>
    void run(std::string_view sql, Args&&... args) {
        held([&](db::Connection& connection) {
            if (auto done = connection.execute(sql, std::forward<Args>(args)...); !done) {
                // Throwing ends the test at the bad row, instead of letting it go on and fail
                // later with a misleading board.
                throw std::runtime_error("seed: " + done.error().to_string());
            }
            return 0;
        });
    }

    std::vector<std::string> rows(const std::string& sql) {
        return held([&](db::Connection& connection) { return kestrune::testing::query_rows(connection, sql); });
    }

    void task(const std::string& id, const std::string& status) {
        // ?1 is used twice, so the id also serves as the name; the task always lands in phase ph1.
        run("INSERT INTO task (id, phase_id, name, status, created_at) VALUES (?1, 'ph1', ?1, ?2, ?3)", id, status,
            std::string(kTaskCreated));
    }

    void receipt(const Receipt& r) {
        // With this_ticket = {"a.cpp"} and no sections the text begins
        // {"this_ticket":["a.cpp"],"vcs_count":0. A case that sets sections replaces the whole
        // object, and its this_ticket is then not used.
        const std::string sections = r.sections.empty()
                                         ? R"({"this_ticket":)" + json_list(r.this_ticket) +
                                               R"(,"vcs_count":0,"other":[],"unverified":[]})"
                                         : r.sections;
        // The bound values follow the numbers in the statement and not the order of the struct:
        // unexplained is ?4 and facts ?5. Keep both lists in step when adding a column.
        run("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
            "touched_json, explained_json, unexplained_json, facts_json, detector_json, claims_json, sources_json, "
            "proposal, sections_json) VALUES (?1, ?2, 'P', 'review', ?3, 'local', 'h', '[]', '[]', ?4, ?5, '{}', "
            "NULL, ?6, ?7, ?8)",
            r.id, r.task, r.built_at, r.unexplained, r.facts, r.sources, r.proposal, sections);
    }

    // A finished check with the judge's per-file numbers; `error` set makes it a refusal.
    void check(const std::string& receipt_id, std::optional<std::string> files_json,
               std::optional<std::string> checked_at = std::string("2026-03-01T10:05:00.000Z"),
               std::optional<std::string> error = std::nullopt) {
        // A verdict exists only for a check that finished without an error. To seed a pending
        // check, pass nullopt for checked_at explicitly, since leaving it out means finished at
        // 10:05.
        const std::optional<std::string> verdict =
            error || !checked_at ? std::nullopt : std::optional<std::string>("off_plan");
        run("INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, error, checked_at) "
            "VALUES (?1, ?2, 0.2, ?3, ?4, ?5)",
            receipt_id, verdict, files_json, error, checked_at);
    }

    void verdict(const std::string& id, const std::string& receipt_id, const std::string& verdict,
                 const std::string& at) {
        run("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES (?1, ?2, ?3, ?4)", id,
            receipt_id, verdict, at);
    }

    // Empty optionals are stored as NULL. The task comes last among the parameters so that it can
    // default to t1, although it is bound second.
    void flag_action(const std::string& id, std::optional<std::string> receipt_id,
                     std::optional<std::string> label_key, const std::string& action,
                     const std::vector<std::string>& paths, const std::string& at,
                     std::optional<std::string> to_task = std::nullopt, const std::string& task = "t1") {
        run("INSERT INTO flag_action (id, project_id, task_id, receipt_id, label_key, action, to_task_id, paths_json, "
            "created_at) VALUES (?1, 'P', ?2, ?3, ?4, ?5, ?6, ?7, ?8)",
            id, task, receipt_id, label_key, action, to_task, json_list(paths), at);
    }

    // The move always starts from t1 and is still pending, so to_task should name another existing
    // task.
    void pending_move(const std::string& id, const std::string& receipt_id, const std::string& path,
                      const std::string& to_task, const std::string& at) {
        run("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
            "created_at) VALUES (?1, 'P', ?2, ?3, 't1', ?4, 'same_blob', 'pending', ?5)",
            id, receipt_id, path, to_task, at);
    }

private:
    std::shared_ptr<app::AppState> state_;
};

}  // namespace kestrune::services::board::board_fixture

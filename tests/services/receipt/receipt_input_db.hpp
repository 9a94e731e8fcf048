// A migrated main database for the receipt-input tests: project P with phase ph1 and the ticket t1
// ("T7 Login form", created at kT), another project Q, and helpers that write the evidence rows a
// receipt gathers (sessions, intents, touches, change events, receipts of other tickets, moves).
// Times are written as kT plus seconds, in the stored canonical form.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt::input_fixture {

// Test files of the receipt are compiled together: `testing::X` written inside the receipt's
// namespace must still find the shared test support.
using namespace ::kestrune::testing;

// Seeds a real database file for one test at a time and then lets the case add rows through small
// helpers. Each helper is a thin INSERT that goes through run() or exec(), and both throw when the
// statement fails, so a bad seed stops the test where it happens. Times are built by shifting one
// fixed instant, which keeps them independent of the real clock. Change collects the values of an
// event by chained setters and ReceiptInputDb::change() stores them. The constructor writes the
// parent rows first, so later helpers can refer to P, ph1, t1 and the session S.
inline constexpr std::string_view kT = "2026-03-01T10:00:00.000Z";

// kT moved by `seconds` (fractions allowed), canonical.
inline std::string at(double seconds) {
    // The dereference relies on kT being a valid timestamp. Fractions survive down to the
    // millisecond: at(60) is 2026-03-01T10:01:00.000Z, at(-10) is 2026-03-01T09:59:50.000Z and
    // at(-86400) is 2026-02-28T10:00:00.000Z.
    const auto base = *util::time::parse_rfc3339(kT);
    return util::time::format_rfc3339_millis(
        base + std::chrono::duration_cast<util::time::Clock::duration>(std::chrono::duration<double>(seconds)));
}

// One change event to store; every member has a default, set the ones a case needs.
class Change {
public:
    // The values sit in a nested struct because a setter and a data member of the same class
    // cannot share a name such as `path`.
    struct Fields {
        std::string path;
        std::optional<std::string> task = "t1";
        std::string provenance = "agent";
        std::string ts = at(60);
        std::optional<std::string> session;
        std::optional<std::string> old_path;
        std::optional<std::string> commit;
        std::optional<std::string> message;
        std::optional<std::string> blob;
        std::string source = "file_watch";
        std::string change_type = "file_modify";
        std::optional<std::string> provenance_ref;
        std::string project = "P";
    };
// Returns the object itself, so calls chain on a temporary, as in
// change(Change().path("x").ts(at(5))). The temporary lives until the end of that full expression,
// long enough for change() to read it.
#define KESTRUNE_CHANGE_SETTER(name, type) \
    Change& name(type value) {            \
        f.name = std::move(value);        \
        return *this;                     \
    }
    KESTRUNE_CHANGE_SETTER(path, std::string)
    KESTRUNE_CHANGE_SETTER(task, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(provenance, std::string)
    KESTRUNE_CHANGE_SETTER(ts, std::string)
    KESTRUNE_CHANGE_SETTER(session, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(old_path, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(commit, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(message, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(blob, std::optional<std::string>)
    KESTRUNE_CHANGE_SETTER(source, std::string)
    KESTRUNE_CHANGE_SETTER(change_type, std::string)
    KESTRUNE_CHANGE_SETTER(provenance_ref, std::optional<std::string>)
#undef KESTRUNE_CHANGE_SETTER
    Fields f;
};

class ReceiptInputDb {
public:
    // folder_ must already be built here, because the path of the database file comes from it.
    ReceiptInputDb() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', ''), ('Q', 'Other', '');"
             "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active'),"
             " ('ph2', 'P', 'Later', 2, 'pending'), ('phQ', 'Q', 'Q phase', 1, 'active');");
        // t1 is created exactly at kT, while other tickets made by task() default to one day
        // earlier.
        task("t1", "T7 Login form", "ph1", "in_progress", std::string(kT));
        session("S");
    }

    db::Connection& conn() { return conn_; }

    // Takes a batch of several statements separated by semicolons, without parameters. Use run()
    // when values have to be bound.
    void exec(std::string_view sql) {
        if (auto done = conn_.execute_batch(sql); !done) throw std::runtime_error("seed: " + done.error().to_string());
    }
    // Runs one statement and binds the arguments by position to ?1, ?2 and so on, so quotes in a
    // name or path need no escaping.
    template <typename... Args>
    void run(std::string_view sql, Args&&... args) {
        if (auto done = conn_.execute(sql, std::forward<Args>(args)...); !done) {
            throw std::runtime_error("seed: " + done.error().to_string());
        }
    }

    void task(const std::string& id, const std::string& name, const std::string& phase = "ph1",
              const std::string& status = "in_progress", const std::string& created_at = at(-86400)) {
        run("INSERT INTO task (id, phase_id, name, status, created_at, spec, acceptance_criteria) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 'Build the login form', 'It logs in')",
            id, phase, name, status, created_at);
    }
    void session(const std::string& id, const std::string& project = "P") {
        // ?3 is used twice: first_seen and last_seen are both kT.
        run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES (?1, ?2, 'claude', ?3, ?3)",
            id, project, std::string(kT));
    }
    // closed_at has no default, so each case has to say whether the intent was closed and when.
    void intent(const std::string& id, const std::string& session_id, const std::string& declared_at,
                const std::optional<std::string>& closed_at, const std::string& task_id = "t1",
                const std::string& project = "P") {
        // The arguments follow the column list and not the order of this helper's parameters,
        // where the session comes before the ticket and project.
        run("INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at, closed_at) "
            "VALUES (?1, ?2, ?3, ?4, 'work', 'declare_intent', ?5, ?6)",
            id, project, task_id, session_id, declared_at, closed_at);
    }
    void touch(const std::string& session_id, const std::string& path, const std::string& tool, const std::string& ts) {
        // The id is 16 random bytes as 32 hex digits, so the same session can touch the same path
        // repeatedly without a clash of ids.
        run("INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) "
            "VALUES (lower(hex(randomblob(16))), ?1, 'P', ?2, ?3, ?4)",
            session_id, path, tool, ts);
    }
    void change(const Change& change) {
        const Change::Fields& c = change.f;
        // Thirteen placeholders follow the column list, which is ordered differently from
        // Change::Fields. A new column needs its value at the matching place in the argument list.
        run("INSERT INTO change_event (project_id, session_id, timestamp, source, git_commit_hash, change_type, "
            "file_path, old_file_path, matched_task_id, commit_message, provenance_class, provenance_ref, blob_oid) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
            c.project, c.session, c.ts, c.source, c.commit, c.change_type, c.path, c.old_path, c.task, c.message,
            c.provenance, c.provenance_ref, c.blob);
    }
    // `count` agent events of t1 on `paths_mod` distinct files, one per second from kT + 1 s, in
    // one transaction.
    void agent_changes(std::int64_t count, int paths_mod = 50, const std::optional<std::string>& session = "S") {
        exec("BEGIN");
        for (std::int64_t i = 0; i < count; ++i) {
            // Event i goes to file i % paths_mod at kT + 1 + i/10 seconds. With 50 files, event 0
            // writes src/file0.rs at 10:00:01.000 and event 50 writes it again at 10:00:06.000.
            // paths_mod must not be 0.
            change(Change().path("src/file" + std::to_string(i % paths_mod) + ".rs")
                       .ts(at(1 + static_cast<double>(i) / 10.0))
                       .session(session));
        }
        exec("COMMIT");
    }
    // touched_json is stored as given, so the caller passes JSON text such as ["src/a.rs"]. The
    // other JSON columns get fixed empty values.
    void receipt(const std::string& task_id, const std::string& built_at, const std::string& touched_json) {
        run("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
            "VALUES (lower(hex(randomblob(16))), ?1, 'P', 'review', ?2, 'deterministic-v1', 'h', ?3, '{}', '[]', '[]', "
            "'[]', '{}', 'review')",
            task_id, built_at, touched_json);
    }
    // Stores a confirmed move of `path` from from_task to t1. The constructor seeds no t2, so a
    // case that needs that ticket's row adds it with task().
    void confirmed_move(const std::string& path, const std::string& from_task = "t2") {
        receipt(from_task, at(-10), "[]");
        // The move refers to a receipt, so one is written first. The highest rowid picks the
        // receipt just inserted, even when from_task already had others.
        run("INSERT INTO pending_move (id, project_id, receipt_id, path, from_task_id, to_task_id, source, status, "
            "created_at) VALUES (lower(hex(randomblob(16))), 'P', (SELECT id FROM ticket_receipt WHERE task_id = ?1 "
            "ORDER BY rowid DESC LIMIT 1), ?2, ?1, 't1', 'user', 'confirmed', ?3)",
            from_task, path, at(0));
    }

private:
    // Must stay above conn_: members are built in this order and destroyed in reverse, so the
    // connection is gone before the folder object is.
    kestrune::testing::TempFolder folder_{"receipt-inputs"};
    db::Connection conn_;
};

}  // namespace kestrune::services::receipt::input_fixture

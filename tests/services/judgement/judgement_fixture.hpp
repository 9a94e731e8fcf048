// Test support for the judgement worker's tests: a migrated main database in a file (so that the
// worker registry can key it), one project with ticket T1, receipts added on demand, a recorder of
// the entities-changed notices and a context whose judge and canary steps the tests script.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/receipt/sections.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "sync/entity_events.hpp"

namespace kestrune::services::judgement::judgement_fixture {

// The defaults describe a receipt for T1 with one unexplained file that also belongs to this
// ticket. A test overrides just the fields it cares about.
struct ReceiptSpec {
    // Also feeds the content hash in add_receipt, so receipts with different build times get
    // different hashes.
    std::string built_at = "2026-03-02T10:00:00.000Z";
    std::string task_id = "T1";
    std::string unexplained_json = R"(["src/a.rs"])";
    std::vector<std::string> this_ticket = {"src/a.rs"};
    std::string sources_json = R"({"sessions":1})";
};

// The fixture and the code under test share one database and one event source through context_.
// The context's judge and canary steps are left unset here for the test to fill in.
class JudgementTest : public ::testing::Test {
protected:
    JudgementTest()
        : db_path_(folder_ / "kestrune.db"),
          db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(db_path_))),
          events_(std::make_shared<sync::EntityEvents>()) {
        sync::spawn_entities_changed_worker(
            workers_, *events_,
            [this](std::string_view, std::string payload) {
                // The callback runs for the notice worker while the test thread may be reading, so
                // both sides take mutex_.
                std::lock_guard lock(mutex_);
                notices_.push_back(std::move(payload));
            },
            std::chrono::milliseconds(5));
        // The rows are inserted parent first: project, phase, then tasks. T1 has an acceptance
        // criterion and T2 has none.
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, acceptance_criteria) VALUES ('T1', 'PH', 'Parser', '- parses');"
             "INSERT INTO task (id, phase_id, name) VALUES ('T2', 'PH', 'Other');");
        context_ = std::make_shared<JudgementContext>();
        context_->db = db_;
        context_->events = events_;
    }
    // The workers must stop before any member goes away. The callback uses mutex_ and notices_,
    // which are declared after workers_ and would otherwise be destroyed while it could still run.
    ~JudgementTest() override { workers_.stop_all(std::chrono::seconds(2)); }

    void exec(std::string_view sql) {
        auto locked = db::db_lock_guard(*db_, "test::exec");
        auto done = locked.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto locked = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*locked.guard, sql);
    }

    // Inserts a receipt and returns it as read back from the database, including its generated id.
    // Failures throw, because the ASSERT macros work only in functions that return void.
    db::queries::TicketReceipt add_receipt(const ReceiptSpec& spec = {}) {
        receipt::Sections sections;
        sections.this_ticket = spec.this_ticket;
        db::queries::NewReceipt row;
        row.task_id = spec.task_id;
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = spec.built_at;
        row.judge = "deterministic-v1";
        row.content_hash = "h" + spec.built_at;
        // Touched and unexplained files are the same list and nothing is explained, so the receipt
        // stays consistent whatever paths a test gives.
        row.touched_json = spec.unexplained_json;
        row.explained_json = "[]";
        row.unexplained_json = spec.unexplained_json;
        row.facts_json = "[]";
        row.detector_json = "[]";
        row.sources_json = spec.sources_json;
        row.proposal = "review";
        // The ticket's own files reach the row only through this serialized text.
        row.sections_json = receipt::serialize_sections(sections);
        auto locked = db::db_lock_guard(*db_, "test::add_receipt");
        auto id = db::queries::insert_receipt(*locked.guard, row);
        if (!id) throw std::runtime_error(id.error().to_string());
        auto stored = db::queries::find_receipt(*locked.guard, *id);
        if (!stored || !*stored) throw std::runtime_error("receipt not read back");
        return **stored;
    }

    // The entities-changed payloads emitted so far, once the notice worker's window has passed.
    std::vector<std::string> notices() {
        // Stopping the workers makes the list final before it is copied. Nothing is collected
        // afterwards, so call this once, after the last action that should emit a notice.
        workers_.stop_all(std::chrono::seconds(2));
        std::lock_guard lock(mutex_);
        return notices_;
    }

    // Declared before the path and the database: members are initialized in this order, and the
    // folder is removed last.
    kestrune::testing::TempFolder folder_{"judgement"};
    std::filesystem::path db_path_;
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<sync::EntityEvents> events_;
    std::shared_ptr<JudgementContext> context_;
    core::WorkerSet workers_;

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

}  // namespace kestrune::services::judgement::judgement_fixture

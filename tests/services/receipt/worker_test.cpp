// The receipt worker against a real main database file, with a stand-in for the build: which jobs
// are built, which are skipped by the due check, how late rebuilds of one ticket collapse into one,
// what happens without a worker, and the owed builds a stop left queued again at start.
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/receipt/late.hpp"
#include "services/receipt/owed_builds.hpp"
#include "services/receipt/run.hpp"
#include "services/receipt/worker.hpp"
#include "services/receipt/worker_internal.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::receipt {
namespace {

using namespace std::chrono_literals;

struct BuiltJob {
    std::string task_id;
    ReceiptTrigger trigger;
    std::optional<std::string> late_evidence;
};

class ReceiptWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto seeded = producer_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name, status, task_order) VALUES "
            "('rev', 'PH', 'in review', 'review', 1), ('done', 'PH', 'done', 'done', 2), "
            "('back', 'PH', 'backlog', 'backlog', 3), ('prog', 'PH', 'started', 'in_progress', 4);");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }
    void TearDown() override { workers_.stop_all(5s); }

    void start(std::chrono::milliseconds build_time = 0ms) {
        start_receipt_worker_with(workers_, context_, path_, [this, build_time](const ReceiptBuildContext&, const ReceiptJob& job) -> Result<ReceiptBuildOutcome> {
            std::this_thread::sleep_for(build_time);  // a build that takes this long
            if (job.task_id == "throws") throw std::runtime_error("secret ticket text");
            std::lock_guard lock(mutex_);
            built_.push_back({job.task_id, job.trigger, job.late_evidence});
            ReceiptBuildOutcome outcome;
            outcome.receipt.id = "r-" + job.task_id;
            outcome.receipt.proposal = "review";
            return outcome;
        });
    }
    std::vector<BuiltJob> built() {
        std::lock_guard lock(mutex_);
        return built_;
    }
    bool queue(const std::string& task, ReceiptTrigger trigger) {
        return enqueue_receipt_job(producer_, ReceiptJob{std::string("P"), task, trigger});
    }

    kestrune::testing::TempFolder folder_{"receipt-worker"};
    std::filesystem::path path_ = kestrune::testing::copy_migrated_main_db(folder_ / "kestrune.db");
    db::Connection producer_ = [this] {
        auto opened = db::Connection::open(path_);
        if (!opened) throw std::runtime_error(opened.error().to_string());
        return std::move(*opened);
    }();
    std::shared_ptr<ReceiptBuildContext> context_ = [this] {
        auto opened = db::Connection::open(path_);
        if (!opened) throw std::runtime_error(opened.error().to_string());
        auto context = std::make_shared<ReceiptBuildContext>();
        context->db = std::make_shared<db::DbMutex>(std::move(*opened));
        return context;
    }();
    core::WorkerSet workers_;
    std::mutex mutex_;
    std::vector<BuiltJob> built_;
};

TEST_F(ReceiptWorkerTest, BuildsDueJobsInOrderAndSkipsTheOthers) {
    logging::Capture capture;
    start();
    // A manual job is built whatever the status; a review job only while the ticket is in review
    // or done.
    ASSERT_TRUE(queue("back", ReceiptTrigger::Review));
    ASSERT_TRUE(queue("prog", ReceiptTrigger::Done));
    ASSERT_TRUE(queue("gone", ReceiptTrigger::Review));
    ASSERT_TRUE(queue("back", ReceiptTrigger::Manual));
    ASSERT_TRUE(queue("done", ReceiptTrigger::Review));
    ASSERT_TRUE(queue("throws", ReceiptTrigger::Manual));
    ASSERT_TRUE(queue("rev", ReceiptTrigger::Review));
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 3; }, 20s));
    const auto jobs = built();
    EXPECT_EQ(jobs[0].task_id, "back");
    EXPECT_EQ(jobs[0].trigger, ReceiptTrigger::Manual);
    EXPECT_EQ(jobs[1].task_id, "done");
    EXPECT_EQ(jobs[1].trigger, ReceiptTrigger::Review);  // its own trigger, though the ticket is done
    EXPECT_EQ(jobs[2].task_id, "rev");

    const auto left = capture.find("receipt skipped: ticket left review/done before its build");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(left[0], "status")), "backlog");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(left[1], "status")), "in_progress");
    EXPECT_EQ(capture.find("receipt skipped: ticket unreadable").size(), 1u);
    const auto panicked = capture.find("receipt build panicked");
    ASSERT_EQ(panicked.size(), 1u);
    EXPECT_EQ(logging::find_field(panicked[0], "error"), nullptr);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return capture.find("receipt built").size() == 3; }, 5s));
    const auto first = capture.find("receipt built")[0];
    EXPECT_EQ(std::get<std::string>(*logging::find_field(first, "trigger")), "manual");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(first, "receipt_id")), "r-back");
}

TEST_F(ReceiptWorkerTest, LateRebuildsOfOneTicketCollapseUntilTheWorkerTakesThem) {
    logging::Capture capture;
    start();
    EXPECT_TRUE(enqueue_late_rebuild(producer_, "P", "rev", "commit 1a2b3c4 (src/x.rs)"));
    EXPECT_FALSE(enqueue_late_rebuild(producer_, "P", "rev", "change of src/y.rs"));
    EXPECT_TRUE(enqueue_late_rebuild(producer_, "P", "done", "change of src/z.rs"));
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 2; }, 20s));
    EXPECT_EQ(built()[0].task_id, "rev");
    EXPECT_EQ(built()[0].trigger, ReceiptTrigger::Late);
    // The burst is built once, for the evidence that started it.
    EXPECT_EQ(built()[0].late_evidence, "commit 1a2b3c4 (src/x.rs)");
    for (const auto& record : capture.find("receipt built")) {
        EXPECT_EQ(std::get<std::string>(*logging::find_field(record, "trigger")), "manual");
    }
    // Taken by the worker: the next late evidence queues a new rebuild.
    EXPECT_TRUE(enqueue_late_rebuild(producer_, "P", "rev", "change of src/x.rs"));
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 3; }, 20s));
}

TEST_F(ReceiptWorkerTest, LateEvidenceQueuesOnlyForTicketsInReviewOrDone) {
    start();
    EXPECT_FALSE(queue_late_receipt(producer_, "P", "back", "e"));
    EXPECT_FALSE(queue_late_receipt(producer_, "P", "missing", "e"));
    EXPECT_TRUE(queue_late_receipt(producer_, "P", "rev", "e"));
    EXPECT_FALSE(queue_late_receipt(producer_, "P", "rev", "e"));
    // A change of the human or the VCS is no agent evidence.
    queue_late_evidence_for_change(producer_, "P", "e1", std::string("done"), "human_unknown", "e", std::nullopt);
    queue_late_evidence_for_change(producer_, "P", "e2", std::nullopt, "agent", "e", std::nullopt);
    EXPECT_EQ(queue_same_blob_peers(producer_, "P", "e3", "rev", "vcs", "e"), 0u);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 1; }, 20s));
    std::this_thread::sleep_for(2s);  // time for a second build, which must not come
    EXPECT_EQ(built().size(), 1u);
    EXPECT_EQ(built()[0].task_id, "rev");
}

TEST_F(ReceiptWorkerTest, AnAgentChangeRebuildsTheSameContentPeersInReviewOrDone) {
    // Ticket "prog" leaves blob b1 at src/x.rs; "rev" (review, backslashed path) and "back" (backlog)
    // left the same content there, "done" left it at another path; e0 empties a file they share.
    auto seeded = producer_.execute_batch(
        "INSERT INTO change_event (id, project_id, source, change_type, file_path, matched_task_id, provenance_class, blob_oid) VALUES "
        "('e1', 'P', 'file_watch', 'file_modify', 'src/x.rs', 'prog', 'agent', 'b1'),"
        "('p1', 'P', 'file_watch', 'file_modify', 'src\\x.rs', 'rev', 'agent', 'b1'),"
        "('p2', 'P', 'file_watch', 'file_modify', 'src/x.rs', 'back', 'agent', 'b1'),"
        "('p3', 'P', 'file_watch', 'file_modify', 'src/y.rs', 'done', 'agent', 'b1'),"
        "('e0', 'P', 'file_watch', 'file_modify', 'src/z.rs', 'prog', 'agent', 'e69de29bb2d1d6434b8b29ae775ad8c2e48c5391'),"
        "('p4', 'P', 'file_watch', 'file_modify', 'src/z.rs', 'rev', 'agent', 'e69de29bb2d1d6434b8b29ae775ad8c2e48c5391');");
    ASSERT_TRUE(seeded) << seeded.error().to_string();
    start();
    EXPECT_EQ(queue_same_blob_peers(producer_, "P", "e0", "prog", "agent", "e"), 0u);
    EXPECT_EQ(queue_same_blob_peers(producer_, "P", "e1", "prog", "human_unknown", "e"), 0u);
    // The change itself is for a ticket in progress: only its peer is rebuilt.
    queue_late_evidence_for_change(producer_, "P", "e1", std::string("prog"), "agent", "change of src/x.rs", std::nullopt);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 1; }, 20s));
    std::this_thread::sleep_for(2s);  // time for a second build, which must not come
    ASSERT_EQ(built().size(), 1u);
    EXPECT_EQ(built()[0].task_id, "rev");
    EXPECT_EQ(built()[0].trigger, ReceiptTrigger::Late);
    EXPECT_EQ(built()[0].late_evidence, "the same content on another ticket: change of src/x.rs");
}

TEST_F(ReceiptWorkerTest, NothingIsQueuedWithoutAWorker) {
    logging::Capture capture;
    EXPECT_FALSE(queue("rev", ReceiptTrigger::Review));
    EXPECT_EQ(capture.find("receipt not queued: no worker for this database").size(), 1u);
    EXPECT_FALSE(enqueue_late_rebuild(producer_, "P", "rev", "e"));

    auto memory = db::Connection::open(":memory:");
    ASSERT_TRUE(memory);
    EXPECT_FALSE(enqueue_receipt_job(*memory, ReceiptJob{std::string("P"), "rev", ReceiptTrigger::Manual}));
    EXPECT_EQ(capture.find("receipt not queued: in-memory database").size(), 1u);

    // Once the state it served is gone, the worker's entry goes too.
    start();
    EXPECT_TRUE(queue("rev", ReceiptTrigger::Manual));
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 1; }, 20s));
    context_.reset();
    // The worker lets go of the state right after its build.
    EXPECT_TRUE(kestrune::testing::eventually([&] { return !queue("rev", ReceiptTrigger::Manual); }, 5s));
    EXPECT_EQ(capture.find("receipt not queued: no worker for this database").size(), 2u);
}

TEST_F(ReceiptWorkerTest, OwedBuildsAreQueuedAgainAtStartOnceWithTheirTrigger) {
    // Marks a stop left behind: two tickets still in review or done, one moved back since.
    auto marked = producer_.execute_batch(
        "INSERT INTO receipt_owed (project_id, task_id, trigger, owed_at) VALUES "
        "('P', 'rev', 'review', '2020-01-01T00:00:01.000Z'), ('P', 'done', 'done', '2020-01-01T00:00:02.000Z'), "
        "('P', 'back', 'review', '2020-01-01T00:00:03.000Z');");
    ASSERT_TRUE(marked) << marked.error().to_string();
    logging::Capture capture;
    // Before the worker runs nothing can be queued: the marks wait for the next start.
    EXPECT_EQ(requeue_owed_receipts(*context_), 0u);
    EXPECT_EQ(capture.find("owed receipt builds not queued: no receipt worker").size(), 1u);

    start();
    EXPECT_EQ(requeue_owed_receipts(*context_), 3u);
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 2; }, 20s));
    EXPECT_EQ(built()[0].task_id, "rev");
    EXPECT_EQ(built()[0].trigger, ReceiptTrigger::Review);
    EXPECT_EQ(built()[1].task_id, "done");
    EXPECT_EQ(built()[1].trigger, ReceiptTrigger::Done);
    const auto queued = capture.find("receipt builds owed at the last stop queued again");
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(queued[0], "task_ids")), "rev, done, back");
    // The ticket that left review owes nothing: the due check cleared its mark. The stand-in build
    // stores no receipt, so the others still owe theirs.
    ASSERT_TRUE(kestrune::testing::eventually(
        [&] { return kestrune::testing::query_rows(producer_, "SELECT task_id FROM receipt_owed ORDER BY id") ==
                     std::vector<std::string>{"rev", "done"}; },
        5s));
}

TEST_F(ReceiptWorkerTest, ASecondStartTakesOverTheDatabase) {
    start(300ms);
    ASSERT_TRUE(queue("back", ReceiptTrigger::Manual));
    start();
    ASSERT_TRUE(queue("rev", ReceiptTrigger::Manual));
    ASSERT_TRUE(kestrune::testing::eventually([&] { return built().size() == 2; }, 20s));
    std::set<std::string> tasks;
    for (const auto& job : built()) tasks.insert(job.task_id);
    EXPECT_EQ(tasks, (std::set<std::string>{"back", "rev"}));
}

}  // namespace
}  // namespace kestrune::services::receipt

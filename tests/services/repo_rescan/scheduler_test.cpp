// The rescan scheduler's pass against a scripted port (order, re-check before each turn, failures
// that never stop the pass), the program's port against a real database (which projects take part,
// their last full scan, a drift check that fails), what a stored rescan announces, and the worker
// reaching its first pass on a shortened ticker.
#include "services/repo_rescan/scheduler.hpp"

#include <deque>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/blocking_pool.hpp"
#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/rescan_cadence.hpp"
#include "logging/log.hpp"
#include "services/changes/change_channels.hpp"
#include "services/repo_rescan/app_port.hpp"
#include "services/repo_rescan/candidates.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"
#include "sync/entity_events.hpp"
#include "util/time.hpp"

namespace kestrune::services::repo_rescan {
namespace {

using namespace std::chrono_literals;

const Clock::time_point kPassNow = *util::time::parse_rfc3339("2026-05-01T09:00:00Z");

// A port that answers from scripted candidate lists and records what the pass asked of it.
class ScriptedPort final : public RescanPort {
public:
    std::vector<RescanCandidate> listed;
    std::optional<std::string> list_error;
    // The re-check's answer per project; a project not named is re-checked as listed.
    std::map<std::string, std::vector<RescanCandidate>> recheck;
    std::map<std::string, std::string> recheck_error;
    std::map<std::string, std::string> rescan_error;
    std::vector<std::string> calls;

    Result<std::vector<RescanCandidate>> candidates(const std::optional<std::string>& project_id) override {
        std::lock_guard lock(mutex_);
        if (!project_id) {
            calls.push_back("list");
            if (list_error) return fail(AppError::other(*list_error));
            return listed;
        }
        calls.push_back("check " + *project_id);
        if (auto error = recheck_error.find(*project_id); error != recheck_error.end()) {
            return fail(AppError::other(error->second));
        }
        if (auto fresh = recheck.find(*project_id); fresh != recheck.end()) return fresh->second;
        std::vector<RescanCandidate> same;
        for (const auto& candidate : listed) {
            if (candidate.project_id == *project_id) same.push_back(candidate);
        }
        return same;
    }
    Result<void> rescan_project(const std::string& project_id) override {
        std::lock_guard lock(mutex_);
        calls.push_back("rescan " + project_id);
        if (auto error = rescan_error.find(project_id); error != rescan_error.end()) {
            return fail(AppError::other(error->second));
        }
        return {};
    }
    std::vector<std::string> calls_so_far() {
        std::lock_guard lock(mutex_);
        return calls;
    }

private:
    std::mutex mutex_;
};

void run_pass(ScriptedPort& port) {
    std::stop_source stop;
    run_rescan_pass(port, [] { return kPassNow; }, stop.get_token());
}

std::string field_text(const logging::Record& record, std::string_view key) {
    const auto* value = logging::find_field(record, key);
    return value ? std::get<std::string>(*value) : "<none>";
}

TEST(RescanPass, DueProjectsAreRescannedOneAtATimeOldestFirstEachReCheckedBeforeItsTurn) {
    ScriptedPort port;
    port.listed = {{"scanned", kPassNow - 40 * 24h, RescanCadence::Weekly},
                   {"b", std::nullopt, RescanCadence::Weekly},
                   {"fresh", kPassNow - 1h, RescanCadence::Weekly},
                   {"a", std::nullopt, RescanCadence::Weekly}};
    logging::Capture capture;
    run_pass(port);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"list", "check a", "rescan a", "check b", "rescan b",
                                                     "check scanned", "rescan scanned"}));
    EXPECT_TRUE(capture.records().empty());
}

TEST(RescanPass, AProjectThatChangedSinceTheListingIsSkippedWithoutAWord) {
    ScriptedPort port;
    port.listed = {{"now-manual", std::nullopt, RescanCadence::Weekly},
                   {"scanned-meanwhile", std::nullopt, RescanCadence::Weekly},
                   {"gone", std::nullopt, RescanCadence::Weekly},
                   {"still-due", std::nullopt, RescanCadence::Weekly}};
    port.recheck["now-manual"] = {};  // a manual project is no candidate any more
    port.recheck["gone"] = {};
    port.recheck["scanned-meanwhile"] = {{"scanned-meanwhile", kPassNow - 1min, RescanCadence::Weekly}};
    logging::Capture capture;
    run_pass(port);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"list", "check gone", "check now-manual", "check scanned-meanwhile",
                                                     "check still-due", "rescan still-due"}));
    EXPECT_TRUE(capture.records().empty());
}

TEST(RescanPass, FailuresAreLoggedAndThePassGoesOn) {
    ScriptedPort port;
    port.listed = {{"a", std::nullopt, RescanCadence::Daily},
                   {"b", std::nullopt, RescanCadence::Daily},
                   {"c", std::nullopt, RescanCadence::Daily}};
    port.rescan_error["a"] = "drift check task panicked: boom";
    port.recheck_error["b"] = "db lock poisoned: poisoned lock: another task failed inside";
    logging::Capture capture;
    run_pass(port);
    EXPECT_EQ(port.calls, (std::vector<std::string>{"list", "check a", "rescan a", "check b", "check c", "rescan c"}));

    const auto failed = capture.find("repo rescan failed; next tick retries");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, logging::Level::Warn);
    EXPECT_EQ(failed[0].target, kSchedulerTarget);
    EXPECT_EQ(field_text(failed[0], "project_id"), "a");
    EXPECT_EQ(field_text(failed[0], "error"), "drift check task panicked: boom");
    const auto recheck = capture.find("repo rescan: could not re-check the project; next tick retries");
    ASSERT_EQ(recheck.size(), 1u);
    EXPECT_EQ(field_text(recheck[0], "project_id"), "b");
    EXPECT_EQ(field_text(recheck[0], "error"), "db lock poisoned: poisoned lock: another task failed inside");

    // A failed listing abandons the pass.
    ScriptedPort broken;
    broken.listed = port.listed;
    broken.list_error = "database error: disk I/O error";
    run_pass(broken);
    EXPECT_EQ(broken.calls, std::vector<std::string>{"list"});
    const auto unlisted = capture.find("repo rescan: could not list projects; next tick retries");
    ASSERT_EQ(unlisted.size(), 1u);
    EXPECT_EQ(field_text(unlisted[0], "error"), "database error: disk I/O error");
}

TEST(RescanPass, AStopRequestedMidPassEndsItBeforeTheNextProject) {
    ScriptedPort port;
    port.listed = {{"a", std::nullopt, RescanCadence::Daily}, {"b", std::nullopt, RescanCadence::Daily}};
    std::stop_source stop;
    stop.request_stop();
    run_rescan_pass(port, [] { return kPassNow; }, stop.get_token());
    EXPECT_EQ(port.calls, std::vector<std::string>{"list"});
}

TEST(RescanWorker, TheFirstPassRunsAfterTheShortenedFirstTickAndTheWorkerStops) {
    auto port = std::make_shared<ScriptedPort>();
    port->listed = {{"a", std::nullopt, RescanCadence::Daily}};
    core::WorkerSet workers;
    auto started = start_repo_rescan_scheduler(workers, port, RescanTicker{1ms, 1h});
    ASSERT_TRUE(started) << started.error();
    EXPECT_TRUE(kestrune::testing::eventually([&] { return port->calls_so_far().size() >= 3; }));
    const auto report = workers.stop_all(5s);
    EXPECT_EQ(report.stopped, std::vector<std::string>{"kestrune-rescan"});
    // The hourly period had not come round again.
    EXPECT_EQ(port->calls_so_far(), (std::vector<std::string>{"list", "check a", "rescan a"}));
}

// The program's port over a real main database.
class RescanAppPortTest : public ::testing::Test {
protected:
    RescanAppPortTest()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          pool_(std::make_shared<core::BlockingPool>(2)),
          events_(std::make_shared<sync::EntityEvents>()),
          channels_(std::make_shared<changes::ChangeChannels>()) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES "
             "('W', 'weekly, two connections', ''), ('M', 'manual', ''), ('N', 'no connection', ''),"
             "('D', 'daily, scanned', '');"
             "UPDATE project SET repo_rescan_cadence = 'manual' WHERE id = 'M';"
             "UPDATE project SET repo_rescan_cadence = 'daily' WHERE id IN ('N', 'D');"
             "INSERT INTO repo_connection (project_id, path, created_at) VALUES "
             "('W', '/later', '2026-01-02T00:00:00.000Z'), ('W', '/first', '2026-01-01T00:00:00.000Z'),"
             "('M', '/m', '2026-01-01T00:00:00.000Z'), ('D', '/d', '2026-01-01T00:00:00.000Z');"
             "INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage) "
             "VALUES ('r1', 'D', '2026-04-01T10:00:00Z', 'full_scan', '[]', '[]', '{}'),"
             "('r2', 'D', '2026-04-01T08:00:00-05:00', 'full_scan', '[]', '[]', '{}'),"
             "('r3', 'D', 'garbled', 'full_scan', '[]', '[]', '{}'),"
             "('r4', 'D', '2026-04-30T00:00:00Z', 'per_change', '[]', '[]', '{}');");
        sync::spawn_entities_changed_worker(
            workers_, *events_,
            [this](std::string_view, std::string payload) {
                std::lock_guard lock(mutex_);
                notices_.push_back(std::move(payload));
            },
            // One window for the whole test: the stop at its end emits it.
            60s);
    }
    ~RescanAppPortTest() override { workers_.stop_all(2s); }

    void exec(std::string_view sql) {
        auto held = db::lock_db(*db_, "test::exec");
        ASSERT_TRUE(held);
        auto done = (*held)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    RescanAppHandles handles() { return {db_, pool_, nullptr, events_, channels_}; }
    std::vector<std::string> notices() {
        workers_.stop_all(2s);
        std::lock_guard lock(mutex_);
        return notices_;
    }

    kestrune::testing::TempFolder folder_{"repo-rescan"};
    std::shared_ptr<db::DbMutex> db_;
    std::shared_ptr<core::BlockingPool> pool_;
    std::shared_ptr<sync::EntityEvents> events_;
    std::shared_ptr<changes::ChangeChannels> channels_;
    core::WorkerSet workers_;

private:
    std::mutex mutex_;
    std::vector<std::string> notices_;
};

TEST_F(RescanAppPortTest, CandidatesAreTheProjectsWithACadenceAndAConnectionWithTheirLastFullScan) {
    RescanAppPort port(handles());
    auto all = port.candidates(std::nullopt);
    ASSERT_TRUE(all) << all.error();
    std::map<std::string, RescanCandidate> by_id;
    for (const auto& candidate : *all) by_id[candidate.project_id] = candidate;
    ASSERT_EQ(by_id.size(), 2u);
    EXPECT_EQ(by_id["W"].cadence, RescanCadence::Weekly);
    EXPECT_EQ(by_id["W"].last_full_scan, std::nullopt);
    EXPECT_EQ(by_id["D"].cadence, RescanCadence::Daily);
    // The offset stamp is the later instant; the per-change report and the garbled stamp do not count.
    EXPECT_EQ(by_id["D"].last_full_scan, util::time::parse_rfc3339("2026-04-01T13:00:00Z"));

    for (const char* project : {"M", "N", "unknown"}) {
        SCOPED_TRACE(project);
        auto one = port.candidates(std::string(project));
        ASSERT_TRUE(one) << one.error();
        EXPECT_TRUE(one->empty());
    }
    auto w = port.candidates(std::string("W"));
    ASSERT_TRUE(w && w->size() == 1u);
    EXPECT_EQ(w->front().project_id, "W");

    // The row behind a candidate names the earliest connection's path.
    auto held = db::lock_db(*db_, "test::rows");
    ASSERT_TRUE(held);
    auto row = db::queries::rescan_candidate_for(**held, "W");
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->path, "/first");
}

TEST_F(RescanAppPortTest, AFailedDriftCheckFailsTheRescanAndAnnouncesNothing) {
    auto port = std::make_shared<RescanAppPort>(handles());
    auto topology = channels_->attach_topology_sink();
    logging::Capture capture;
    std::stop_source stop;
    run_rescan_pass(*port, [] { return Clock::now(); }, stop.get_token());

    // W was never scanned and D's scan is weeks old: both were tried, W first, and both failed.
    const auto failed = capture.find("repo rescan failed; next tick retries");
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(field_text(failed[0], "project_id"), "W");
    EXPECT_EQ(field_text(failed[1], "project_id"), "D");
    EXPECT_FALSE(field_text(failed[0], "error").empty());
    EXPECT_TRUE(notices().empty());
    EXPECT_FALSE(topology.try_receive().has_value());
}

TEST_F(RescanAppPortTest, AStoredRescanTellsThePageAndRebuildsOnlyTheWatchedProject) {
    auto topology = channels_->attach_topology_sink();
    logging::Capture capture;
    announce_rescan(handles(), "W", std::string("D"));
    EXPECT_FALSE(topology.try_receive().has_value());
    announce_rescan(handles(), "D", std::string("D"));
    auto request = topology.try_receive();
    ASSERT_TRUE(request.has_value());
    EXPECT_EQ(request->project_id, "D");
    EXPECT_TRUE(request->changed_paths.empty());
    EXPECT_EQ(request->trigger, changes::TopologyTrigger::Scheduled);
    EXPECT_TRUE(capture.records().empty());

    // A full channel costs the rebuild only.
    for (std::size_t i = 0; i < changes::kTopologyChannelCapacity; ++i) {
        ASSERT_EQ(channels_->offer_topology({"filler", {}, changes::TopologyTrigger::Watcher}), core::TrySend::Sent);
    }
    announce_rescan(handles(), "D", std::string("D"));
    const auto skipped = capture.find("repo rescan: topology derive queue unavailable; rebuild skipped");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(skipped[0].target, kAppPortTarget);
    EXPECT_EQ(field_text(skipped[0], "project_id"), "D");
    EXPECT_EQ(field_text(skipped[0], "error"), "no available capacity");

    const std::vector<std::string> told = {R"({"project_id":"W","entities":["drift_scan"]})",
                                           R"({"project_id":"D","entities":["drift_scan"]})"};
    EXPECT_EQ(notices(), told);
}

}  // namespace
}  // namespace kestrune::services::repo_rescan

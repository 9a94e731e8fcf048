// The judgement worker's pass over 200 queued checks against a loopback stub gateway that answers
// every judge call after 50 ms, through the real judge call and the real storing steps (answer,
// policy decision, kept packet). Reported: checks per second, and the effect of the pass on the
// hook intake's access to the main database: the p99 of a probe that takes the lock for one small
// write every 2 ms, like a hook call recording itself, measured idle and while the pass runs.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "../tests/support/stub_gateway.hpp"
#include "../tests/support/temp_folder.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "db/schema/main_migrations.hpp"
#include "logging/log.hpp"
#include "services/gateway/bearer.hpp"
#include "services/judgement/drain.hpp"
#include "services/judgement/judge_call.hpp"
#include "services/judgement/worker_context.hpp"
#include "services/receipt/packet_forms.hpp"
#include "services/receipt/sections.hpp"
#include "must_succeed.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;

constexpr const char* kAnswer =
    R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},"files":{"0":0.8}})";
constexpr auto kProbeInterval = 2ms;


// One project with `tickets` tickets, each with one receipt whose one file lies in its ticket.
struct Queue {
    testing::TempFolder folder{"judgement-drain-bench"};
    std::shared_ptr<db::DbMutex> db;
    std::vector<std::string> receipt_ids;

    explicit Queue(int tickets) {
        auto conn = db::Connection::open(folder / "kestrune.db");
        if (!conn || !db::schema::migrate_main_db(*conn)) std::abort();
        bench::must_succeed(conn->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "CREATE TEMP TABLE probe (at INTEGER);"));
        services::receipt::Sections sections;
        sections.this_ticket = {"src/a.rs"};
        for (int i = 0; i < tickets; ++i) {
            const std::string task = fmt::format("T{}", i);
            bench::must_succeed(conn->execute_batch(fmt::format(
                "INSERT INTO task (id, phase_id, name, acceptance_criteria) VALUES ('{}', 'PH', 'Ticket {}', '- works');",
                task, i)));
            db::queries::NewReceipt row;
            row.task_id = task;
            row.project_id = "P";
            row.trigger = "review";
            row.built_at = fmt::format("2026-03-02T10:{:02}:{:02}.000Z", i / 60, i % 60);
            row.judge = "deterministic-v1";
            row.content_hash = "h" + task;
            row.touched_json = R"(["src/a.rs"])";
            row.explained_json = "[]";
            row.unexplained_json = R"(["src/a.rs"])";
            row.facts_json = "[]";
            row.detector_json = "[]";
            row.sources_json = R"({"sessions":1})";
            row.proposal = "review";
            row.sections_json = services::receipt::serialize_sections(sections);
            auto id = db::queries::insert_receipt(*conn, row);
            if (!id) std::abort();
            receipt_ids.push_back(*id);
        }
        // Every hold over a millisecond is logged, so the longest hold of each label can be read.
        db = std::make_shared<db::DbMutex>(std::move(*conn), std::chrono::milliseconds(1));
    }

    // Every check pending again, nothing answered or kept.
    void requeue() {
        auto held = db::db_lock_guard(*db, "bench::requeue");
        bench::must_succeed(held.guard->execute_batch("DELETE FROM receipt_zerk_check; DELETE FROM policy_ledger; DELETE FROM zerk_packet;"));
        for (const auto& id : receipt_ids) {
            if (!db::queries::queue_zerk_check(*held.guard, id)) std::abort();
        }
    }
};

// Takes the lock for one small write every interval until stopped; the latency of each.
std::vector<double> probe_lock(db::DbMutex& db, std::stop_token stop) {
    std::vector<double> micros;
    while (!stop.stop_requested()) {
        const auto started = std::chrono::steady_clock::now();
        {
            auto held = db::db_lock_guard(db, "bench::hook_probe");
            bench::must_succeed(held.guard->execute_batch("INSERT INTO probe (at) VALUES (1);"));
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count());
        std::this_thread::sleep_for(kProbeInterval);
    }
    return micros;
}

// The longest logged hold of each label, in milliseconds.
std::map<std::string, double> longest_holds(logging::Capture& capture) {
    std::map<std::string, double> longest;
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* holder = logging::find_field(record, "holder");
        const auto* held = logging::find_field(record, "held_ms");
        if (!holder || !held) continue;
        const auto* label = std::get_if<std::string>(holder);
        double ms = 0;
        if (const auto* u = std::get_if<std::uint64_t>(held)) ms = static_cast<double>(*u);
        if (const auto* i = std::get_if<std::int64_t>(held)) ms = static_cast<double>(*i);
        if (label) longest[*label] = std::max(longest[*label], ms);
    }
    return longest;
}

double p99(std::vector<double> values) {
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, values.size() * 99 / 100)];
}

void BM_JudgementDrain(benchmark::State& state) {
    const int tickets = bench::sized(200, 3);
    const auto delay = bench::sized<std::chrono::milliseconds>(50ms, 1ms);
    Queue queue(tickets);
    testing::StubGateway stub;
    stub.set_default(testing::StubReply{200, kAnswer, "application/json", delay});

    services::judgement::JudgementContext context;
    context.db = queue.db;
    context.judge = [](std::string_view gateway, const services::receipt::ZerkPacket& packet, std::stop_token) {
        return services::judgement::judge_receipt(services::gateway::BearerStore{}, gateway, packet,
                                                  std::string("bench-bearer"));
    };

    // The probe alone, for as long as a pass would roughly take.
    std::vector<double> idle;
    {
        std::jthread probe([&](std::stop_token stop) { idle = probe_lock(*queue.db, stop); });
        std::this_thread::sleep_for(bench::sized<std::chrono::milliseconds>(2s, 20ms));
    }

    std::vector<double> draining;
    double seconds = 0.0;
    logging::Capture capture;
    for (auto _ : state) {
        state.PauseTiming();
        queue.requeue();
        state.ResumeTiming();
        std::vector<double> round;
        const auto started = std::chrono::steady_clock::now();
        {
            std::jthread probe([&](std::stop_token stop) { round = probe_lock(*queue.db, stop); });
            if (services::judgement::run_pending(context, stub.url(), {}) != services::judgement::PassEnd::Drained) {
                state.SkipWithError("the pass stopped early");
                return;
            }
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        draining.insert(draining.end(), round.begin(), round.end());
    }
    {
        auto held = db::db_lock_guard(*queue.db, "bench::verify");
        auto pending = db::queries::pending_zerk_checks(*held.guard, 1);
        if (!pending || !pending->empty()) state.SkipWithError("checks left pending");
    }
    state.counters["checks"] = tickets;
    state.counters["checks_per_s"] = seconds > 0 ? static_cast<double>(tickets) * state.iterations() / seconds : 0.0;
    state.counters["probe_p99_us_idle"] = p99(idle);
    state.counters["probe_p99_us_draining"] = p99(draining);
    for (const auto& [label, ms] : longest_holds(capture)) {
        if (label.starts_with("zerk::")) state.counters["max_hold_ms_" + label.substr(6)] = ms;
    }
}

BENCHMARK(BM_JudgementDrain)->Iterations(kestrune::bench::iterations(2))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

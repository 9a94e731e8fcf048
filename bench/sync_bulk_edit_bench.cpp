// A bulk edit in a shared project, measured on two real programs in the fake room (as a relay) at
// the shipped settings: members A and B of project P, both connected; then 4 client threads send
// 4,300 task renames to A through its page routes, as fast as A answers.
//
//   BM_SharedBulkEdit   Counters: `edits`; `write_s`, the time the writes took; `sequenced`, the
//                       operations the room holds from A; `pushes_per_op`, the operations A pushed
//                       (every operation of every push frame the room received) over those it holds
//                       (the aim: at most 2 with no fault); `outbox_empty_s`, from the last write to
//                       A's outbox empty (the aim: within 30 s); `in_step_s`, from the last write to
//                       A's badge "in step" with the room holding every operation and B at the
//                       room's head. A figure that never came within kSettleLimit reads -1.
// KESTRUNE_BENCH_PROGRAM names another build of the program to start instead of this one's.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "../tests/support/fake_room_server.hpp"
#include "../tests/support/room_member_seed.hpp"
#include "../tests/support/temp_folder.hpp"
#include "booted_program.hpp"
#include "db/connection.hpp"
#include "smoke.hpp"

namespace {

using namespace kestrune;
using namespace std::chrono_literals;
using nlohmann::json;

const int kWriters = 4;
const int kBulkEdits = bench::sized(4'300, 40);
const auto kSettleLimit = bench::smoke_run() ? 60s : 600s;
// Every writer renames a task of its own, so that the renames do not meet in one row.
constexpr const char* kWriterTasks =
    "INSERT INTO task (id, phase_id, name, status, task_order, created_at, updated_at) VALUES "
    "('T1', 'PH', 'One', 'pending', 2, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),"
    "('T2', 'PH', 'Two', 'pending', 3, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z'),"
    "('T3', 'PH', 'Three', 'pending', 4, '2020-01-01T00:00:00.000Z', '2020-01-01T00:00:00.000Z');";

// One member's program in a home of its own: signed in and seeded by a first start, then started
// again against the room.
class Member {
public:
    Member(const std::string& name, const std::string& gateway_url) : program_(folder_ / name) {
        program_.env()["KESTRUNE_GATEWAY_URL"] = gateway_url;
        if (!program_.start()) {
            error = "the first start did not boot";
            return;
        }
        auto stored = program_.ipc("store_session_token", R"({"token":"session-abc"})");
        if (!stored || stored->status != 200) {
            error = "the session token was not stored";
            return;
        }
        {
            auto db = db::Connection::open(program_.main_db());
            if (!db || !db->execute_batch(std::string(testing::kRoomMemberSeed) + kWriterTasks)) {
                error = "the member's rows were not seeded";
                return;
            }
        }
        program_.end(SIGTERM);
        if (!program_.start()) {
            error = "the second start did not boot";
            return;
        }
        auto capability = program_.ipc("get_ui_capability");
        if (!capability || capability->status != 200) {
            error = "no UI capability";
            return;
        }
        capability_ = json::parse(capability->body).get<std::string>();
    }

    std::optional<testing::ClientResponse> page(const std::string& method, const std::string& path,
                                                const std::string& body = "") const {
        return program_.call(method, "/api/v1/internal" + path, body,
                             {{"X-Kestrune-UI-Capability", capability_}, {"X-Kestrune-Actor", "user"}});
    }
    // One value of the main database as text; "" when it cannot be read.
    std::string value(const std::string& sql) const {
        auto db = db::Connection::open(program_.main_db());
        if (!db) return "";
        auto found = db->query_value(sql);
        if (!found || !*found) return "";
        if (const auto* number = std::get_if<std::int64_t>(&**found)) return std::to_string(*number);
        if (const auto* text = std::get_if<std::string>(&**found)) return *text;
        return "";
    }
    bool in_step() const {
        auto answer = page("GET", "/sync/status/P");
        if (!answer || answer->status != 200) return false;
        auto view = json::parse(answer->body, nullptr, false);
        return view.is_object() && view.value("in_step", false);
    }
    std::string device_id() const { return value("SELECT device_id FROM device LIMIT 1"); }

    std::string error;

private:
    testing::TempFolder folder_{"bench-bulk-edit"};
    bench::BootedProgram program_;
    std::string capability_;
};

// The operations of `device` in every push frame the room received.
std::int64_t pushed_ops_of(const testing::FakeRoomServer& room, const std::string& device) {
    std::int64_t pushed = 0;
    for (const auto& text : room.frames()) {
        auto frame = json::parse(text, nullptr, false);
        if (!frame.is_object() || frame.value("kind", "") != "push" || !frame["ops"].is_array()) continue;
        for (const auto& op : frame["ops"]) {
            if (op.is_object() && op.value("device_id", "") == device) ++pushed;
        }
    }
    return pushed;
}

// Seconds from `since` until `done` holds (looked at every 100 ms), or -1 past kSettleLimit.
template <typename Done>
double seconds_until(std::chrono::steady_clock::time_point since, Done done) {
    while (!done()) {
        if (std::chrono::steady_clock::now() - since > kSettleLimit) return -1;
        std::this_thread::sleep_for(100ms);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_SharedBulkEdit(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        testing::FakeRoomServer room;
        room.relay_pushes();
        Member a("a", room.url());
        Member b("b", room.url());
        for (const auto* m : {&a, &b}) {
            if (!m->error.empty()) return state.SkipWithError(m->error.c_str());
        }
        const auto connected = seconds_until(std::chrono::steady_clock::now(), [&] {
            return a.value("SELECT status FROM sync_state") == "connected" && b.value("SELECT status FROM sync_state") == "connected";
        });
        if (connected < 0) return state.SkipWithError("the members did not connect");
        const std::string device = a.device_id();
        state.ResumeTiming();

        const auto started = std::chrono::steady_clock::now();
        std::atomic<int> failed{0};
        std::vector<std::thread> writers;
        for (int w = 0; w < kWriters; ++w) {
            writers.emplace_back([&, w] {
                for (int i = w; i < kBulkEdits; i += kWriters) {
                    auto answer = a.page("PUT", fmt::format("/task/T{}", w), json{{"name", fmt::format("edit {}", i)}}.dump());
                    if (!answer || answer->status != 200) failed.fetch_add(1);
                }
            });
        }
        for (auto& writer : writers) writer.join();
        const auto last_write = std::chrono::steady_clock::now();
        state.PauseTiming();
        if (failed.load() > 0) return state.SkipWithError(fmt::format("{} edits failed", failed.load()).c_str());

        const double outbox_empty = seconds_until(last_write, [&] { return a.value("SELECT COUNT(*) FROM sync_op WHERE seq IS NULL") == "0"; });
        const double in_step = seconds_until(last_write, [&] {
            const std::string head = std::to_string(room.sequenced_ops().size());
            return a.in_step() && a.value("SELECT last_seq FROM sync_state") == head &&
                   b.value("SELECT last_seq FROM sync_state") == head;
        });
        const auto sequenced = static_cast<double>(room.sequenced_ops().size());
        state.counters["edits"] = kBulkEdits;
        state.counters["write_s"] = std::chrono::duration<double>(last_write - started).count();
        state.counters["sequenced"] = sequenced;
        state.counters["pushes_per_op"] = sequenced > 0 ? static_cast<double>(pushed_ops_of(room, device)) / sequenced : 0;
        state.counters["outbox_empty_s"] = outbox_empty;
        state.counters["in_step_s"] = in_step;
        state.ResumeTiming();
    }
}
BENCHMARK(BM_SharedBulkEdit)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

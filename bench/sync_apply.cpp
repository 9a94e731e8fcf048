// Applying a stream of 10,000 received operations (70 % updates, 20 % creates, 10 % deletes over
// tasks, phases, context nodes, decisions and task comments) on one connection, as a sync engine
// catching up would: operations per second and the p50/p99 cost of one operation.
//
// Arguments: the databases' synchronous setting (2 = FULL, what the program runs with; 1 = NORMAL,
// which leaves out the commit's fsync and so shows the statements' own cost) and whether the
// version history is written.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "sync/apply.hpp"
#include "sync/received.hpp"
#include "smoke.hpp"
#include "sync_bench_db.hpp"

namespace {

using kestrune::db::Connection;
using kestrune::sync::LocalOp;
using kestrune::sync::OpKind;
using nlohmann::json;

// Builds a repeatable stream of operations in memory, then times how long each one takes to apply
// to a freshly seeded database. `Stream` keeps its own model of the rows (`tasks_` for tasks,
// `rows_` for phases, nodes and decisions); generating an operation reads that model for the base
// and then moves it on. The operations therefore fit only when applied in order, from the first,
// to a database seeded with the same counts and ids, which the benchmark prepares outside the
// timed part of each iteration.
const int kOps = kestrune::bench::sized(10'000, 50);
const int kPhases = kestrune::bench::sized(50, 3);
const int kTasksPerPhase = kestrune::bench::sized(40, 4);
const int kNodes = kestrune::bench::sized(200, 5);
const int kDecisions = kestrune::bench::sized(200, 5);

const char* const kStatuses[] = {"backlog", "pending", "in_progress", "review", "done"};

// The stream, built once: every update's base is what the row holds at that point of the stream,
// except for one in ten, which was made against an older value and so records a field conflict.
class Stream {
public:
    // The fixed seed and the order of the draws give the same stream on each run with the same
    // standard library, so adding or moving a `pick` call changes the operations after it. The
    // starting tasks must mirror what `open_sync_bench_databases` inserts: name 'task', status
    // 'pending', order `t`.
    Stream() : random_(20240611) {
        for (int p = 0; p < kPhases; ++p) {
            for (int t = 0; t < kTasksPerPhase; ++t) tasks_.push_back(Task{task_id(p, t), phase_id(p), "pending", "task", t, ""});
        }
        for (int i = 0; i < kOps; ++i) {
            // 0 to 69 updates, 70 to 89 creates, 90 to 99 removes. Half the creates are tasks, so
            // task creates and deletes are each about 10 % and the live tasks stay near their
            // starting number.
            const int roll = pick(100);
            if (roll < 70) ops_.push_back(update());
            else if (roll < 90) ops_.push_back(create());
            else ops_.push_back(remove());
        }
    }
    const std::vector<LocalOp>& ops() const { return ops_; }

    static std::string phase_id(int p) { return kestrune::bench::phase_id(p); }
    static std::string task_id(int p, int t) { return kestrune::bench::task_id(p, t); }
    static std::string node_id(int n) { return "n" + std::to_string(n); }
    static std::string decision_id(int n) { return "d" + std::to_string(n); }

private:
    struct Task {
        std::string id, phase, status, name;
        int order = 0;
        std::string spec;
    };

    // Uniform in 0 to n - 1, so `n` must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

    LocalOp op(OpKind kind, std::string entity, std::string id, json payload) {
        LocalOp o;
        // Numbers start at 1, because the operation is pushed only after this returns. Ids made in
        // `create` use the plain size: operation `peer:1` would create `new0`.
        const auto n = static_cast<std::int64_t>(ops_.size() + 1);
        o.op_id = "peer:" + std::to_string(n);
        o.project_id = "P";
        o.device_id = "peer";
        o.counter = n;
        o.seq = n;
        o.kind = kind;
        o.entity = std::move(entity);
        o.entity_id = std::move(id);
        o.payload = std::move(payload);
        o.actor = "agent";
        o.actor_detail = "peer";
        o.created_at = "2030-01-01T00:00:00.000Z";
        return o;
    }

    LocalOp update() {
        const int what = pick(100);
        // Updates split into 60 % tasks, 10 % phases, 15 % context nodes and 15 % decisions. With
        // no task left, a roll below 60 falls through to the phase branch, being below 70 as well.
        if (what < 60 && !tasks_.empty()) {
            Task& task = tasks_[static_cast<std::size_t>(pick(static_cast<int>(tasks_.size())))];
            json base = {{"name", task.name}, {"status", task.status}, {"task_order", task.order}, {"spec", task.spec}};
            // This draw is made for task updates alone; the other kinds send the base their model
            // holds. Only the copy in `base` is changed, so the task's real status stays in the
            // model.
            if (pick(10) == 0) base["status"] = "stale";
            json patch;
            switch (pick(4)) {
                // Each assignment inside the braces puts the value in the patch and in the model
                // at once, so the next update of this task finds the right base. That is why
                // `base` is filled before the switch. Braced lists are evaluated left to right,
                // which fixes the order of the two draws in case 2.
                case 0: patch = {{"name", task.name = "renamed " + std::to_string(ops_.size())}}; break;
                case 1: patch = {{"status", task.status = kStatuses[pick(5)]}}; break;
                case 2: patch = {{"status", task.status = kStatuses[pick(5)]}, {"task_order", task.order = pick(100)}}; break;
                default:
                    patch = {{"name", task.name = "spec'd " + std::to_string(ops_.size())}, {"spec", task.spec = "a longer spec text"}};
                    break;
            }
            return op(OpKind::Update, "task", task.id, json{{"base", base}, {"patch", patch}});
        }
        if (what < 70) {
            const std::string id = phase_id(pick(kPhases));
            json patch = pick(2) ? json{{"name", "phase " + std::to_string(ops_.size())}} : json{{"description", "d" + std::to_string(ops_.size())}};
            return op(OpKind::Update, "phase", id, json{{"base", sent_base(id, patch)}, {"patch", patch}});
        }
        if (what < 85) {
            const std::string id = node_id(pick(kNodes));
            json patch = pick(2) ? json{{"content", "c" + std::to_string(ops_.size())}} : json{{"active", pick(2) == 0}};
            return op(OpKind::Update, "context_node", id, json{{"base", sent_base(id, patch)}, {"patch", patch}});
        }
        const std::string id = decision_id(pick(kDecisions));
        json patch = {{"rationale", "because " + std::to_string(ops_.size())}};
        return op(OpKind::Update, "decision", id, json{{"base", sent_base(id, patch)}, {"patch", patch}});
    }

    // The sender's base for `patch`: the values the row holds here (the seeded ones until an
    // earlier operation of the stream changed them), then the patch becomes the row's state.
    json sent_base(const std::string& id, const json& patch) {
        // A first visit inserts a null here: `contains` is false on null, and the assignment below
        // turns it into an object. One map serves three kinds because the prefixes `ph`, `n` and
        // `d` keep their ids apart.
        json& row = rows_[id];
        json base = json::object();
        // The old value is read before it is overwritten. If `n3` gets content `c10` and later
        // `c20`, the first base says `text` and the second `c10`.
        for (const auto& [key, value] : patch.items()) {
            if (row.contains(key)) base[key] = row[key];
            else base[key] = seeded(key);
            row[key] = value;
        }
        return base;
    }

    // `name` and `content` repeat literals of the seeding SQL; the other three columns are not in
    // those INSERTs, so their values here rest on the schema's defaults. A new column in a patch
    // needs a line here, or its base is sent as null.
    static json seeded(const std::string& column) {
        if (column == "name") return "phase";
        if (column == "description") return "";
        if (column == "content") return "text";
        if (column == "active") return true;
        if (column == "rationale") return "";
        return nullptr;
    }

    LocalOp create() {
        const std::string n = std::to_string(ops_.size());
        switch (pick(4)) {
            case 0:
            case 1: {
                const int p = pick(kPhases);
                // Orders from 1000 up keep new tasks clear of the seeded orders and of the 0 to 99
                // that updates draw.
                Task task{"new" + n, phase_id(p), "backlog", "new task", 1000 + static_cast<int>(ops_.size()), ""};
                tasks_.push_back(task);
                return op(OpKind::Create, "task", task.id,
                          json{{"row", {{"id", task.id}, {"phase_id", task.phase}, {"name", task.name}, {"status", task.status},
                                        {"task_order", task.order}, {"created_at", "2030-01-01T00:00:00.000Z"}}}});
            }
            case 2:
                // The model's first task is still live at this point of the stream, so the comment
                // has a parent row.
                return op(OpKind::Create, "task_comment", "c" + n,
                          json{{"row", {{"id", "c" + n}, {"task_id", tasks_.front().id}, {"author_kind", "agent"}, {"body", "note"}}}});
            default:
                return op(OpKind::Create, "context_node", "nn" + n,
                          json{{"row", {{"id", "nn" + n}, {"project_id", "P"}, {"name", "node"}, {"type", "spec"},
                                        {"scope_level", "feature"}, {"content", "text"}, {"active", true}}}});
        }
    }

    // Dropping the task from the model keeps later operations from naming a deleted row. At least
    // one live task is needed for the draw.
    LocalOp remove() {
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(tasks_.size())));
        const std::string id = tasks_[at].id;
        tasks_.erase(tasks_.begin() + static_cast<std::ptrdiff_t>(at));
        return op(OpKind::Delete, "task", id, json::object());
    }

    std::mt19937 random_;
    std::vector<Task> tasks_;
    std::map<std::string, json> rows_;
    std::vector<LocalOp> ops_;
};

const Stream& stream() {
    static const Stream s;
    return s;
}

// The context nodes and decisions the stream updates, beside the phases and tasks.
void seed_nodes_and_decisions(Connection& conn) {
    std::string sql = "BEGIN;";
    for (int n = 0; n < kNodes; ++n) {
        sql += "INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES ('" + Stream::node_id(n) +
               "', 'P', 'node', 'spec', 'feature', 'text');";
    }
    for (int n = 0; n < kDecisions; ++n) {
        sql += "INSERT INTO decision_log (id, project_id, decision, made_by) VALUES ('" + Stream::decision_id(n) +
               "', 'P', 'd', 'user');";
    }
    sql += "COMMIT;";
    if (!conn.execute_batch(sql)) std::abort();
}

void BM_ApplyReceivedStream(benchmark::State& state) {
    const std::string synchronous = state.range(0) == 2 ? "FULL" : "NORMAL";
    const bool history = state.range(1) != 0;
    const auto& ops = stream().ops();
    std::vector<double> micros;
    std::int64_t integrity = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto dbs = kestrune::bench::open_sync_bench_databases(synchronous, kPhases, kTasksPerPhase);
        seed_nodes_and_decisions(dbs.main);
        const kestrune::sync::ApplyContext context{dbs.dir.path(), dbs.main, history ? &dbs.version : nullptr};
        micros.clear();
        micros.reserve(ops.size());
        state.ResumeTiming();
        for (const LocalOp& op : ops) {
            const auto start = std::chrono::steady_clock::now();
            auto outcome = kestrune::sync::apply_local_op(context, op, true);
            // Taken before the outcome is looked at, so operations that fail on their content
            // count in the latencies too.
            micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
            if (!outcome && kestrune::sync::is_content_failure(outcome.error())) {
                ++integrity;  // the engine keeps it as an integrity conflict and goes on
            } else if (!outcome) {
                state.SkipWithError(outcome.error().to_string().c_str());
                break;
            }
        }
        state.PauseTiming();
        if (auto conflicts = dbs.main.query_value("SELECT COUNT(*) FROM sync_conflict"); conflicts && *conflicts) {
            state.counters["conflicts"] = static_cast<double>(std::get<std::int64_t>(**conflicts));
        }
        state.ResumeTiming();
    }
    if (micros.empty()) return;
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    double total = 0;
    for (double m : micros) total += m;
    state.counters["ops_per_s"] = static_cast<double>(micros.size()) / (total / 1e6);
    // With 10,000 samples these are indexes 5,000 and 9,900; with 50 they are 25 and 49, the
    // largest. Multiplying by 99 first matters, as 99 / 100 alone is 0 in integers.
    state.counters["p50_us"] = sorted[sorted.size() / 2];
    state.counters["p99_us"] = sorted[sorted.size() * 99 / 100];
    state.counters["integrity_conflicts"] = static_cast<double>(integrity);
}
// The second set differs from the first only in `synchronous`, the third only in history, so each
// effect can be read by itself. One iteration already applies the whole stream.
BENCHMARK(BM_ApplyReceivedStream)
    ->ArgNames({"sync", "history"})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

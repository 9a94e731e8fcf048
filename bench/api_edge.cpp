// The API edge's own costs: reading a typed JSON body (a 2 MiB body, a 127-deep body) with its
// allocations, and the project-token check of the MCP set with 1,000 projects in the database.
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "allocation_count.hpp"
#include "api/body_reader.hpp"
#include "api/project_scope.hpp"
#include "api/routes.hpp"
#include "app/app_state.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "smoke.hpp"

namespace {

using kestrune::bench::allocations_on_this_thread;
using namespace kestrune;

// A list of texts and a free-form member: the shapes of real request bodies.
struct BulkBody {
    static constexpr std::string_view kRecordName = "BulkBody";
    std::vector<std::string> items;
    std::optional<nlohmann::json> extra;
    // The binders hold references into body, so members are filled while the record is read. On an
    // error the half-filled body is dropped and only the error is returned.
    static util::json::RecordRead<BulkBody> read_json(util::json::Parser& parser, const std::string& path) {
        BulkBody body;
        auto read_items = [](util::json::Parser& p, const std::string& at) {
            using ReadText = std::function<util::json::RecordRead<std::string>(util::json::Parser&, const std::string&)>;
            return util::json::read_list<std::string>(p, at, ReadText(util::json::read_text));
        };
        // A body may leave out either member: the 127-deep body has no items and still has to be
        // read without an error, leaving the list empty.
        auto read = util::json::read_record(
            parser, path, kRecordName,
            {util::json::bind_member("items", util::json::Presence::Defaulted, body.items, read_items),
             util::json::bind_optional("extra", body.extra, util::json::read_free_form)});
        if (!read) return std::unexpected(read.error());
        return body;
    }
};

std::string two_mib_body() {
    std::string body = R"({"items":[)";
    // Each item is 110 bytes of JSON: two quotes, 100 letters, a two-byte newline escape and a
    // six-byte unicode escape. The escapes make the parser decode the text rather than copy it;
    // the result is 103 bytes in UTF-8.
    const std::string item = "\"" + std::string(100, 'x') + "\\n\\u00e9\"";
    const std::size_t limit = kestrune::bench::sized<std::size_t>(api::kDefaultBodyLimit, 16 * 1024);
    // The 4 spare bytes cover the comma and the closing two characters, so the finished body stays
    // below the limit.
    while (body.size() + item.size() + 4 < limit) {
        // Only an empty list ends in a bracket, so the first item gets no comma before it.
        if (body.back() != '[') body += ',';
        body += item;
    }
    body += "]}";
    return body;
}

void run_body(benchmark::State& state, const std::string& body) {
    std::uint64_t allocations = 0;
    for (auto _ : state) {
        const auto before = allocations_on_this_thread();
        auto read = api::read_json_body<BulkBody>(body);
        // The difference is taken right after the read, so allocations made by the benchmark loop
        // itself stay out. The counter belongs to the calling thread, so work on another thread
        // would not show.
        allocations += allocations_on_this_thread() - before;
        if (!read) state.SkipWithError(read.error().text.c_str());
        benchmark::DoNotOptimize(read);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
    state.counters["allocs_per_read"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["body_bytes"] = static_cast<double>(body.size());
}

void BM_BodyReader2MiB(benchmark::State& state) {
    // Static, because the library may call this function several times while it settles the
    // iteration count.
    static const std::string body = two_mib_body();
    run_body(state, body);
}
BENCHMARK(BM_BodyReader2MiB)->Unit(benchmark::kMillisecond);

void BM_BodyReader127Deep(benchmark::State& state) {
    // The top-level object is level 1; the free-form member holds 126 more.
    static const std::string body = R"({"extra":)" + std::string(126, '[') + std::string(126, ']') + "}";
    run_body(state, body);
}
BENCHMARK(BM_BodyReader127Deep)->Unit(benchmark::kMicrosecond);

const std::size_t kProjects = kestrune::bench::sized<std::size_t>(1000, 20);

// Gives 64 hexadecimal digits padded with zeros: index 0 ends in 1 and index 9 ends in a. Distinct
// indexes give distinct tokens, as the unique index on the column requires.
std::string token_of(std::size_t i) { return fmt::format("{:064x}", i + 1); }

// Holds two routers over the same state and the same endpoint. They differ only in guard_mcp_set,
// so the gap between their timings is the price of the check.
struct McpRouter {
    std::shared_ptr<app::AppState> state = std::make_shared<app::AppState>();
    api::Router with_check;
    api::Router without_check;
    McpRouter() {
        auto connection = db::Connection::open_memory();
        (void)connection->execute_batch(
            "CREATE TABLE project (id TEXT PRIMARY KEY, mcp_token TEXT NOT NULL DEFAULT '');"
            "CREATE UNIQUE INDEX idx_project_mcp_token ON project(mcp_token) WHERE mcp_token != '';"
            "CREATE TABLE related_project (project_id TEXT, related_project_id TEXT, PRIMARY KEY (project_id, related_project_id));");
        // Project p0 gets token_of(0), p1 gets token_of(1) and so on; run_mcp relies on this
        // pairing.
        for (std::size_t i = 0; i < kProjects; ++i) {
            (void)connection->execute("INSERT INTO project (id, mcp_token) VALUES (?1, ?2)", fmt::format("p{}", i), token_of(i));
        }
        (void)connection->execute("INSERT INTO related_project VALUES ('p1', 'p2')");
        state->db = std::make_shared<db::DbMutex>(std::move(*connection));
        // The endpoint answers with an empty 204, so almost nothing but routing and the check is
        // measured.
        auto endpoint = [](api::Request&) -> api::Outcome { return api::Response::empty(204); };
        api::Router checked;
        checked.get("/project", endpoint);
        // The route is registered as /project but requested as /api/v1/mcp/project; assemble_top
        // supplies the prefix.
        with_check = api::assemble_top(api::Router{}, api::guard_mcp_set(std::move(checked)), state);
        api::Router open;
        open.get("/project", endpoint);
        without_check = api::assemble_top(api::Router{}, std::move(open), state);
    }
};

void run_mcp(benchmark::State& state, bool check, bool related) {
    // Shared by the three benchmarks and built on the first call, before the timed loop starts.
    static McpRouter fixture;
    const api::Router& router = check ? fixture.with_check : fixture.without_check;
    std::size_t i = 0;
    for (auto _ : state) {
        // Building the request is inside the timed loop for all three benchmarks, so compare their
        // differences rather than the absolute times.
        api::Request request;
        request.http.method = "GET";
        request.http.path = "/api/v1/mcp/project";
        request.http.target = request.http.path;
        // Without a related project the token moves on at each request and wraps after the last
        // one, so with 1,000 projects request 1,000 uses token_of(0) again. A related call always
        // uses token_of(1), the token of p1, because the only seeded relation is from p1 to p2.
        request.http.headers.add("X-Kestrune-Project-Token", token_of(related ? 1 : (i++ % kProjects)));
        if (related) request.http.headers.add("X-Kestrune-Related-Project", "p2");
        auto outcome = router.handle(request);
        benchmark::DoNotOptimize(outcome);
    }
}

void BM_McpRequestWithoutTokenCheck(benchmark::State& state) { run_mcp(state, false, false); }
void BM_McpRequestWithTokenCheck(benchmark::State& state) { run_mcp(state, true, false); }
void BM_McpRelatedCallWithTokenCheck(benchmark::State& state) { run_mcp(state, true, true); }
BENCHMARK(BM_McpRequestWithoutTokenCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McpRequestWithTokenCheck)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_McpRelatedCallWithTokenCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

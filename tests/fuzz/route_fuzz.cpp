// The route fuzz: the real `kestrune --headless` (the Sanitize build, under AddressSanitizer and
// UndefinedBehaviorSanitizer) driven for a set time through real connections by clients that call
// every route of the route table with hostile path values and bodies, beside a loop that keeps
// restarting the file watcher (project activations back and forth while files and commits change)
// and one that takes and rolls back snapshots. Run by scripts/sanitizer-fuzz, not by CTest.
//
// The requests are those of tests/support/fuzzed_requests.hpp.
//
// A finding is: the program ending before it is told to, a sanitizer report on its standard error,
// an exit other than 0 after SIGTERM, or any 5xx answer but 503 (no gateway is set up, so the
// routes that need one answer 503 by design); each distinct route, status and message is counted. The summary goes to standard output, the program's standard error and logs are copied
// into the output folder; the exit status is 1 when anything was found.
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/fuzzed_requests.hpp"
#include "support/git_repo.hpp"
#include "support/running_program.hpp"

namespace {

namespace fs = std::filesystem;
using kestrune::testing::ClientResponse;
using kestrune::testing::GitRepo;
using kestrune::testing::ProgramHome;
using kestrune::testing::ProgramOptions;
using kestrune::testing::RunningProgram;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

struct Options {
    fs::path program;
    fs::path out = "sanitizer-fuzz-out";
    double minutes = 30;
    int clients = 3;
    std::uint64_t seed = 1;
};

// What every client shares: the program, its seeded ids and the tally of what came back.
struct Run {
    RunningProgram* app = nullptr;
    std::string capability;
    std::vector<std::string> project_ids;   // the watcher loop's two projects
    std::vector<std::string> mcp_tokens;
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> requests{0};
    std::atomic<std::uint64_t> unanswered{0};
    std::mutex mutex;
    std::map<int, std::uint64_t> by_status;
    std::map<std::string, std::uint64_t> server_errors;  // "METHOD route -> status message"
    std::map<std::string, std::uint64_t> loop_notes;

    void tally(const std::string& route, const std::optional<ClientResponse>& answer) {
        ++requests;
        std::lock_guard lock(mutex);
        if (!answer) {
            ++unanswered;
            return;
        }
        ++by_status[answer->status];
        // 503 is the answer for an outside service that is not set up (no gateway here).
        if (answer->status >= 500 && answer->status != 503) {
            auto parsed = json::parse(answer->body, nullptr, false);
            std::string message = answer->body.substr(0, 160);
            if (!parsed.is_discarded() && parsed.contains("error") && parsed["error"].is_object()) {
                message = parsed["error"].value("message", message).substr(0, 160);
            }
            ++server_errors[route + " -> " + std::to_string(answer->status) + " " + message];
        }
    }
    void note(const std::string& what) {
        std::lock_guard lock(mutex);
        ++loop_notes[what];
    }
    // The watcher loop replaces a project that went away, so readers take copies.
    std::vector<std::string> ids() {
        std::lock_guard lock(mutex);
        return project_ids;
    }
    std::vector<std::string> tokens() {
        std::lock_guard lock(mutex);
        return mcp_tokens;
    }
    void replace(std::size_t i, std::string id, std::string token) {
        std::lock_guard lock(mutex);
        project_ids[i] = std::move(id);
        mcp_tokens[i] = std::move(token);
        ++loop_notes["project re-created"];
    }
};

class Client {
public:
    Client(Run& run, const kestrune::testing::FuzzBodies& bodies, std::uint64_t seed) : run_(run), fuzzer_(bodies, seed) {}

    void loop(const std::vector<kestrune::api::testing::FullRoute>& routes) {
        while (!run_.stop) {
            const kestrune::testing::FuzzSeeds seeds{run_.ids(), run_.tokens(), run_.app->api_token(), run_.capability};
            auto request = fuzzer_.next(routes, seeds);
            run_.tally(request.route, run_.app->request(request.method, request.target, request.headers, request.body));
        }
    }

private:
    Run& run_;
    kestrune::testing::RequestFuzzer fuzzer_;
};

std::optional<ClientResponse> page(Run& run, const std::string& method, const std::string& path, const json& body = nullptr) {
    std::map<std::string, std::string> headers{{"X-Kestrune-Local-Token", run.app->api_token()},
                                               {"X-Kestrune-UI-Capability", run.capability},
                                               {"Content-Type", "application/json"}};
    return run.app->request(method, "/api/v1/internal" + path, headers, body.is_null() ? "" : body.dump());
}

// A project linked to `folder`, with its MCP token; none when the program refused.
std::optional<std::pair<std::string, std::string>> seed_project(Run& run, const std::string& name, const fs::path& folder) {
    auto created = page(run, "POST", "/project", {{"name", name}, {"goal_statement", "fuzzed"}});
    if (!created || created->status != 201) return std::nullopt;
    const auto project = json::parse(created->body, nullptr, false);
    const std::string id = project.value("id", "");
    auto linked = page(run, "PUT", "/project/" + id + "/local-path", {{"local_path", folder.string()}});
    if (!linked || linked->status != 200) return std::nullopt;
    return std::make_pair(id, project.value("mcp_token", ""));
}

// Activations back and forth, so the watcher, the git monitor and the witness restart all the
// time, while files (one with a name that is not UTF-8) and commits change under them. A project
// a rollback or a deletion took away is made again.
void watcher_loop(Run& run, std::vector<GitRepo>& repos, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    std::uint64_t round = 0;
    while (!run.stop) {
        ++round;
        for (std::size_t i = 0; i < repos.size() && !run.stop; ++i) {
            auto& repo = repos[i];
            const std::string stem = "src/f" + std::to_string(random() % 50);
            try {
                repo.write(stem + ".py", "print(" + std::to_string(round) + ")\n");
                std::ofstream(repo.dir() / "src" / "bad\xff\xfeutf8.py") << round << "\n";
                if (round % 7 == 0) fs::remove(repo.dir() / (stem + ".py"));
                if (round % 5 == 0) repo.commit_all("round " + std::to_string(round));
            } catch (const std::exception&) {
                run.note("repository change failed");
            }
            auto activated = page(run, "POST", "/active-project/" + run.ids()[i]);
            run.tally("POST /active-project (loop)", activated);
            if (activated && activated->status == 404) {
                if (auto again = seed_project(run, "fuzz-" + std::to_string(i), repo.dir())) {
                    run.replace(i, std::move(again->first), std::move(again->second));
                }
            }
        }
    }
}

// Snapshots of an empty plan and rollbacks to them (which the watcher loop then repairs), and
// rollbacks to snapshot ids that do not exist.
void rollback_loop(Run& run, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const std::string plan =
        R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],"context_edges":[],"file_mappings":[]})";
    while (!run.stop) {
        auto taken = page(run, "POST", "/version/snapshot", {{"project_state", plan}, {"trigger", "manual"}, {"label", nullptr}});
        run.tally("POST /version/snapshot (loop)", taken);
        std::int64_t id = static_cast<std::int64_t>(random() % 1000);
        if (taken && taken->status / 100 == 2) {
            const auto answer = json::parse(taken->body, nullptr, false);
            if (!answer.is_discarded() && answer.contains("id") && answer["id"].is_number_integer()) id = answer["id"];
        }
        run.tally("POST /version/rollback (loop)", page(run, "POST", "/version/rollback", {{"snapshot_id", id}}));
        for (int i = 0; i < 20 && !run.stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the rollback loop's pace
    }
}

bool program_alive(RunningProgram& app) { return !app.wait_exit(std::chrono::milliseconds(0)); }

std::optional<Options> parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const std::string value = argv[i + 1];
        if (name == "--program") options.program = fs::absolute(value);
        else if (name == "--out") options.out = value;
        else if (name == "--minutes") options.minutes = std::stod(value);
        else if (name == "--clients") options.clients = std::stoi(value);
        else if (name == "--seed") options.seed = std::stoull(value);
        else return std::nullopt;
    }
    if (options.program.empty() || options.clients < 1) return std::nullopt;
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: %s --program <kestrune> [--minutes M] [--clients N] [--seed S] [--out DIR]\n", argv[0]);
        return 2;
    }
    ::signal(SIGPIPE, SIG_IGN);
    ProgramHome home;
    // Sanitizer reports end the program at the first one; leaks are not looked for (the program is
    // ended by a signal, and what it holds then is not a leak).
    home.env()["ASAN_OPTIONS"] = "halt_on_error=1:detect_leaks=0:abort_on_error=1";
    home.env()["UBSAN_OPTIONS"] = "halt_on_error=1:print_stacktrace=1";
    std::vector<GitRepo> repos;
    for (const char* name : {"repo-a", "repo-b"}) {
        repos.emplace_back(home.root() / name);
        repos.back().write("README.md", "fuzzed\n");
        repos.back().commit_all("first");
    }

    ProgramOptions program_options;
    program_options.binary = options->program;
    RunningProgram app(home, program_options);
    Run run;
    run.app = &app;
    if (!app.wait_booted(std::chrono::seconds(120))) {
        std::fprintf(stderr, "the program did not boot:\n%s\n", app.stderr_text().c_str());
        return 1;
    }
    auto capability = app.ipc("get_ui_capability");
    run.capability = capability ? json::parse(capability->body, nullptr, false).get<std::string>() : "";
    for (std::size_t i = 0; i < repos.size(); ++i) {
        auto seeded = seed_project(run, "fuzz-" + std::to_string(i), repos[i].dir());
        if (!seeded) {
            std::fprintf(stderr, "could not seed the projects\n");
            return 1;
        }
        run.project_ids.push_back(seeded->first);
        run.mcp_tokens.push_back(seeded->second);
    }

    const auto routes = kestrune::testing::fuzzable_routes();
    const kestrune::testing::FuzzBodies bodies;
    const auto started = Clock::now();
    std::vector<std::jthread> threads;
    for (int i = 0; i < options->clients; ++i) {
        threads.emplace_back([&, i] { Client(run, bodies, options->seed * 1000 + static_cast<std::uint64_t>(i)).loop(routes); });
    }
    threads.emplace_back([&] { watcher_loop(run, repos, options->seed + 7); });
    threads.emplace_back([&] { rollback_loop(run, options->seed + 11); });

    const auto deadline = started + std::chrono::duration<double, std::ratio<60>>(options->minutes);
    bool died = false;
    std::uint64_t last_report = 0;
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the watch over the program checks once a second
        if (!program_alive(app)) {
            died = true;
            break;
        }
        const auto elapsed = std::chrono::duration_cast<std::chrono::minutes>(Clock::now() - started).count();
        if (static_cast<std::uint64_t>(elapsed) >= last_report + 5) {
            last_report = static_cast<std::uint64_t>(elapsed);
            std::printf("%lld min: %llu requests\n", static_cast<long long>(elapsed),
                        static_cast<unsigned long long>(run.requests.load()));
            std::fflush(stdout);
        }
    }
    run.stop = true;
    threads.clear();
    const double ran_minutes = std::chrono::duration<double, std::ratio<60>>(Clock::now() - started).count();
    auto health = app.get("/api/v1/health");
    const bool healthy = !died && health && health->status == 200;
    const std::optional<int> exit_code = app.stop();

    fs::create_directories(options->out);
    const std::string stderr_text = app.stderr_text();
    std::ofstream(options->out / "program.stderr") << stderr_text;
    std::error_code ignored;
    fs::copy(home.log_dir(), options->out / "logs", fs::copy_options::recursive | fs::copy_options::overwrite_existing, ignored);
    const bool sanitizer_report = stderr_text.find("ERROR: AddressSanitizer") != std::string::npos ||
                                  stderr_text.find("runtime error:") != std::string::npos ||
                                  stderr_text.find("ERROR: LeakSanitizer") != std::string::npos;

    std::printf("ran %.1f min, %d clients, seed %llu: %llu requests, %llu unanswered\n", ran_minutes, options->clients,
                static_cast<unsigned long long>(options->seed), static_cast<unsigned long long>(run.requests.load()),
                static_cast<unsigned long long>(run.unanswered.load()));
    std::printf("answers by status:");
    for (const auto& [status, count] : run.by_status) std::printf(" %d:%llu", status, static_cast<unsigned long long>(count));
    std::printf("\nloop notes:");
    for (const auto& [what, count] : run.loop_notes) std::printf(" [%s]:%llu", what.c_str(), static_cast<unsigned long long>(count));
    std::printf("\nserver errors (%zu distinct):\n", run.server_errors.size());
    for (const auto& [what, count] : run.server_errors) std::printf("  %llu x %s\n", static_cast<unsigned long long>(count), what.c_str());
    std::printf("program: %s, healthy at the end: %s, exit after SIGTERM: %s, sanitizer report: %s\n",
                died ? "ENDED BY ITSELF" : "ran throughout", healthy ? "yes" : "no",
                exit_code ? std::to_string(*exit_code).c_str() : "none", sanitizer_report ? "YES (see program.stderr)" : "none");
    const bool clean = !died && healthy && exit_code == 0 && !sanitizer_report && run.server_errors.empty();
    return clean ? 0 : 1;
}

// Hostile requests for every route of the local API's route table, for the route fuzz and the
// memory benchmark that loads the program with what the fuzz sends.
//
// The bodies are those that were in flight when a fuzz run once ended in SIGBUS: an activity whose
// `client_name` is an array of 100,000 numbers, 100,000 blanks after a colon, random bytes, a NUL
// inside a project id; with them deep nesting, long texts, wrong types and near-limit sizes. Path
// values are seeded ids most of the time (never for a deletion, so that the seeded projects stay
// most of the time), else something no route should take at face value. Header-only.
#pragma once

#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/route_table.hpp"

namespace kestrune::testing {

// The bodies, built once.
struct FuzzBodies {
    std::string numbers_100k;   // {"client_name":[0,1,…,99999]}
    std::string blanks_100k;    // 100,000 blanks after a colon
    std::string nul_project;    // {"project_id":"a\u0000b"}
    std::string deep_100k;      // 100,000 nested arrays
    std::string long_text;      // a 1 MB string member
    FuzzBodies() {
        numbers_100k = R"({"client_name":[)";
        for (int i = 0; i < 100000; ++i) numbers_100k += (i ? "," : "") + std::to_string(i);
        numbers_100k += "]}";
        blanks_100k = R"({"source_node_id":)" + std::string(100000, ' ') + R"("x","target_node_id":"y","relationship":"depends_on"})";
        nul_project = R"({"project_id":"a\u0000b"})";
        deep_100k = std::string(100000, '[') + std::string(100000, ']');
        long_text = R"({"project_id":"p","name":")" + std::string(1 << 20, 'x') + R"(","content":"c"})";
    }
};

// The table's routes but the event streams, which hold their connection open while the client reads.
inline std::vector<api::testing::FullRoute> fuzzable_routes() {
    std::vector<api::testing::FullRoute> routes;
    for (auto& route : api::testing::table_routes()) {
        if (route.path.ends_with("/events") || route.path.ends_with("-stream")) continue;
        routes.push_back(std::move(route));
    }
    return routes;
}

// What the requests are made of: the seeded projects' ids and MCP tokens, the local token and the
// UI capability (sent with most requests, not all).
struct FuzzSeeds {
    std::vector<std::string> ids;
    std::vector<std::string> tokens;
    std::string api_token;
    std::string capability;
};

struct FuzzedRequest {
    std::string route;   // "METHOD /table/path", for tallies
    std::string method;
    std::string target;  // percent-encoded path and query
    std::map<std::string, std::string> headers;
    std::string body;
};

inline std::string percent_encoded(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// One seeded stream of requests; not thread-safe (one per client).
class RequestFuzzer {
public:
    RequestFuzzer(const FuzzBodies& bodies, std::uint64_t seed) : bodies_(bodies), random_(seed) {}

    FuzzedRequest next(const std::vector<api::testing::FullRoute>& routes, const FuzzSeeds& seeds) {
        seeds_ = &seeds;
        const auto& route = routes[below(routes.size())];
        FuzzedRequest request{route.method + " " + route.path, route.method, fill_params(route),
                              {{"X-Kestrune-Local-Token", seeds.api_token}}, {}};
        if (chance(0.8)) request.headers["X-Kestrune-UI-Capability"] = seeds.capability;
        if (chance(0.3)) request.headers["X-Kestrune-Actor"] = chance(0.5) ? "user" : "agent";
        if (route.mcp) request.headers["X-Kestrune-Project-Token"] = one_of(seeds.tokens);
        if (route.body || chance(0.1)) {
            request.body = make_body();
            request.headers["Content-Type"] = chance(0.95) ? "application/json" : "text/plain";
        }
        return request;
    }

private:
    using json = nlohmann::json;

    bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(random_) < p; }
    std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random_); }
    std::string one_of(const std::vector<std::string>& values) { return values.empty() ? "" : values[below(values.size())]; }

    std::string random_bytes(std::size_t n) {
        std::string out(n, '\0');
        for (auto& c : out) c = static_cast<char>(below(256));
        return out;
    }

    std::string param_value(bool deleting) {
        switch (below(deleting ? 7 : 9)) {
            case 0: return std::string(32, "0123456789abcdef"[below(16)]);
            case 1: return "a" + std::string(1, '\0') + "b";
            case 2: return "..";
            case 3: return std::string(300 + below(3000), 'z');
            case 4: return random_bytes(1 + below(24));
            case 5: return std::to_string(static_cast<std::int64_t>(random_()));
            case 6: return "o_evil/../../x?y=1#z";
            default: return one_of(seeds_->ids);
        }
    }

    std::string fill_params(const api::testing::FullRoute& route) {
        std::string out;
        const bool deleting = route.method == "DELETE";
        std::size_t i = 0;
        while (i < route.path.size()) {
            if (route.path[i] == ':') {
                std::size_t end = route.path.find('/', i);
                if (end == std::string::npos) end = route.path.size();
                out += percent_encoded(param_value(deleting));
                i = end;
            } else {
                out += route.path[i++];
            }
        }
        if (chance(0.3)) {
            out += "?project_id=" + percent_encoded(chance(0.7) ? one_of(seeds_->ids) : param_value(false));
            if (chance(0.3)) out += "&limit=" + std::to_string(static_cast<std::int64_t>(random_()) % 100000);
        }
        return out;
    }

    json scalar() {
        switch (below(10)) {
            case 0: return nullptr;
            case 1: return chance(0.5);
            case 2: return static_cast<std::int64_t>(random_());
            case 3: return 1e308 * (chance(0.5) ? 10 : -1);
            case 4: return std::string(below(5000), 'q');
            case 5: return "a\u0000b";
            case 6: return "\xF0\x9F\x92\xA9 \u202e ../../etc/passwd";
            default: return one_of(seeds_->ids);
        }
    }

    json value(int depth) {
        if (depth > 6 || chance(0.6)) return scalar();
        if (chance(0.5)) {
            json array = json::array();
            for (std::size_t i = below(5); i > 0; --i) array.push_back(value(depth + 1));
            return array;
        }
        return object(depth + 1);
    }

    json object(int depth) {
        static const char* kNames[] = {"project_id", "name", "title", "content", "task_id", "phase_id", "status",
                                       "description", "goal_statement", "client_name", "session_id", "agent",
                                       "event", "payload", "path", "local_path", "snapshot_id", "since_commit",
                                       "token", "glob_pattern", "source_node_id", "target_node_id", "relationship",
                                       "type", "scope_level", "files", "intent", "text", "order", "ids"};
        json out = json::object();
        for (std::size_t i = 1 + below(6); i > 0; --i) out[kNames[below(std::size(kNames))]] = value(depth);
        return out;
    }

    std::string make_body() {
        switch (below(12)) {
            case 0: return bodies_.numbers_100k;
            case 1: return bodies_.blanks_100k;
            case 2: return random_bytes(1 + below(4096));
            case 3: return bodies_.nul_project;
            case 4: return chance(0.2) ? bodies_.deep_100k : std::string(100 + below(200), '[');
            case 5: return chance(0.3) ? bodies_.long_text : R"({"name":"t","name":"u"})";
            case 6: {
                std::string body = object(0).dump();
                if (!body.empty()) body.resize(below(body.size()) + 1);  // cut short
                return body;
            }
            default: return object(0).dump();
        }
    }

    const FuzzBodies& bodies_;
    const FuzzSeeds* seeds_ = nullptr;
    std::mt19937_64 random_;
};

}  // namespace kestrune::testing

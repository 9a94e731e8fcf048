#include "logging/frontend_log.hpp"

#include <algorithm>
#include <array>

#include <nlohmann/json.hpp>

#include "logging/field_values.hpp"
#include "logging/report_fingerprint.hpp"
#include "logging/secret_text.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::logging {
namespace {

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::size_t kMinMethodChars = 3;
constexpr std::size_t kMaxMethodChars = 7;

// Path segments after which a lower-case word names one record, not a fixed part of the route.
constexpr std::array<std::string_view, 33> kCollections = {
    "access-requests", "adapters", "agents", "changes", "conflicts", "context-edges", "context-nodes",
    "decision", "edge-changes", "file-mappings", "grants", "hook", "items", "linked-projects", "links",
    "members", "node", "orgs", "phase", "project", "projects", "receipts", "reconnect", "shared-nodes",
    "status", "task", "tasks", "taxonomy", "team", "teams", "user", "workspace-context-nodes", "workspaces",
};

// Words that stay as they are right after a collection name: they name a part of the collection.
constexpr std::array<std::string_view, 24> kSubResources = {
    "join", "stop", "sync", "hooks", "teams", "export", "grants", "phases", "members", "metrics", "reorder",
    "summary", "projects", "settings", "tool-use", "topology", "decisions", "staleness", "active-ticket",
    "context-nodes", "purge-ignored", "lock-selection", "reset-defaults", "access-requests",
};

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

bool is_lower_ascii(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit_ascii(char c) { return c >= '0' && c <= '9'; }

// Lower-case words joined by single "-", or a version such as "v1".
bool is_word_like(std::string_view segment) {
    if (segment.size() >= 2 && segment[0] == 'v' && std::all_of(segment.begin() + 1, segment.end(), is_digit_ascii)) {
        return true;
    }
    if (segment.empty() || segment.front() == '-' || segment.back() == '-') return false;
    for (std::size_t i = 0; i < segment.size(); ++i) {
        const char c = segment[i];
        if (c == '-') {
            if (segment[i + 1] == '-') return false;
        } else if (!is_lower_ascii(c)) {
            return false;
        }
    }
    return true;
}

// One segment of a route; `after_collection` carries from each segment to the next.
std::string_view normalize_route_segment(std::string_view segment, bool& after_collection) {
    constexpr std::string_view kId = "{id}";
    if (segment.empty()) {
        after_collection = false;
        return segment;
    }
    if (!is_word_like(segment)) {
        after_collection = false;
        return kId;
    }
    if (after_collection) {
        if (listed(kSubResources, segment)) {
            after_collection = listed(kCollections, segment);
            return segment;
        }
        after_collection = false;
        return kId;
    }
    after_collection = listed(kCollections, segment);
    return segment;
}

Level frontend_level(std::string_view level) {
    if (level == "error") return Level::Error;
    if (level == "warn") return Level::Warn;
    if (level == "info") return Level::Info;
    if (level == "debug") return Level::Debug;
    return Level::Trace;
}

bool is_api_path(std::string_view path) { return path.size() >= kApiPrefix.size() && path.starts_with(kApiPrefix); }

// An HTTP method as the page's client writes it: 3 to 7 capitals A–Z.
bool is_method(std::string_view method) {
    return method.size() >= kMinMethodChars && method.size() <= kMaxMethodChars &&
           std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

std::string_view without_query(std::string_view path) { return path.substr(0, path.find_first_of("?#")); }

// The page's texts lose their secrets before they are cut, so a cut never leaves part of a secret
// behind a name the redaction could no longer see.
std::string shorten(std::string_view text) {
    return util::text::truncate_chars(redact_secret_text(text), kFrontendTextMaxChars);
}

// Every string inside the page's leftover fields, redacted the same way; keys stay.
void hide_secrets(nlohmann::json& value, int depth = 0) {
    constexpr int kMaxDepth = 64;
    if (value.is_string()) {
        value = redact_secret_text(value.get_ref<const std::string&>());
    } else if ((value.is_object() || value.is_array()) && depth < kMaxDepth) {
        for (auto& item : value) hide_secrets(item, depth + 1);
    }
}

// The page's `fields` as an object: absent or null is empty; any other non-object is {"value": v}.
nlohmann::json field_object(std::optional<std::string_view> fields_json) {
    if (!fields_json) return nlohmann::json::object();
    auto parsed = util::json::parse(*fields_json);
    // The text comes from the command's own reader, so it parses; anything else is kept as text.
    nlohmann::json value = parsed ? std::move(*parsed) : nlohmann::json(std::string(*fields_json));
    if (value.is_null()) return nlohmann::json::object();
    if (value.is_object()) return value;
    return nlohmann::json{{"value", std::move(value)}};
}

}  // namespace

std::string normalize_route(std::string_view path) {
    std::string route;
    route.reserve(path.size());
    bool after_collection = false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        route += normalize_route_segment(path.substr(start, slash - start), after_collection);
        if (slash == std::string_view::npos) break;
        route += '/';
        start = slash + 1;
    }
    return route;
}

FrontendRecord frontend_record(std::string_view level, std::string_view js_target, std::string_view message,
                               std::optional<std::string_view> fields_json) {
    nlohmann::json object = field_object(fields_json);
    auto method = take_string_field(object, "method");
    auto path = take_string_field(object, "path");
    if (path && is_api_path(*path)) path = std::string(without_query(*path));
    // Secrets in what is left (path parameters, another page's query) never reach the log.
    if (path) path = redact_secret_address(*path);
    auto status = take_number_field(object, "status");
    auto duration_ms = take_number_field(object, "duration_ms");
    auto error = take_string_field(object, "error");

    std::optional<std::string> route;
    if (method && is_method(*method) && path && is_api_path(*path)) route = normalize_route(without_query(*path));

    FrontendRecord record;
    record.level = frontend_level(level);
    record.message = shorten(message);
    if (route) {
        record.message += " " + *method + " " + *route;
        if (status) record.message += " " + std::to_string(*status);
    }

    if (record.level == Level::Error && route) {
        record.fingerprint = std::vector<std::string>{"frontend", std::string(js_target), *method, *route,
                                                      status ? std::to_string(*status) : "network"};
    }

    auto& fields = record.fields;
    fields.emplace_back("js_target", js_target);
    if (method) fields.emplace_back("method", std::move(*method));
    if (path) fields.emplace_back("path", std::move(*path));
    if (route) fields.emplace_back("route", *route);
    if (status) fields.emplace_back("status", *status);
    if (duration_ms) fields.emplace_back("duration_ms", *duration_ms);
    if (error) fields.emplace_back("error", shorten(*error));
    if (!object.empty()) {
        hide_secrets(object);
        fields.emplace_back("fields", util::text::truncate_chars(util::json::write(object), kFrontendTextMaxChars));
    }

    return record;
}

void forward_frontend_log(std::string_view level, std::string_view js_target, std::string_view message,
                          std::optional<std::string_view> fields_json) {
    FrontendRecord record = frontend_record(level, js_target, message, fields_json);
    std::optional<ReportFingerprintScope> scope;
    if (record.fingerprint) scope.emplace(std::move(*record.fingerprint));
    emit_fields(record.level, kFrontendTarget, record.message, record.fields);
}

}  // namespace kestrune::logging

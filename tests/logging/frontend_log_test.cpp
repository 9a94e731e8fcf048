// The page's log records as the backend writes them: level, message and the fields mined from an
// API call, the route that groups failed calls, the crash-report grouping of a failed call, and
// the secrets that never reach the record.
#include "logging/frontend_log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "logging/field_values.hpp"
#include "logging/filter.hpp"
#include "logging/pipeline.hpp"
#include "logging/report_fingerprint.hpp"
#include "logging/secret_text.hpp"
#include "logging/setup.hpp"
#include "services/redaction/redact_secrets.hpp"
#include "support/isolated_home.hpp"

namespace kestrune::logging {
namespace {

// `key="text"` for strings and `key=123` for numbers, joined by " | ", in record order.
template <typename FieldList>
std::string render(const FieldList& fields) {
    std::string out;
    for (const auto& field : fields) {
        const auto& [key, value] = field;
        if (!out.empty()) out += " | ";
        out += std::string(key) + "=";
        if (const auto* text = std::get_if<std::string>(&value)) out += "\"" + *text + "\"";
        else if (const auto* number = std::get_if<std::uint64_t>(&value)) out += std::to_string(*number);
        else out += "?";
    }
    return out;
}

std::string render_record(const FrontendRecord& record) {
    std::vector<std::pair<std::string_view, FieldValue>> fields;
    for (const auto& field : record.fields) fields.emplace_back(field.key, field.value);
    return render(fields);
}

TEST(FrontendLogTest, LevelsAreMatchedExactly) {
    const std::pair<std::string, Level> cases[] = {
        {"error", Level::Error}, {"warn", Level::Warn}, {"info", Level::Info}, {"debug", Level::Debug},
        {"trace", Level::Trace}, {"WARN", Level::Trace}, {"warning", Level::Trace}, {"Error", Level::Trace},
        {"", Level::Trace},      {"info ", Level::Trace},
    };
    for (const auto& [text, level] : cases) {
        EXPECT_EQ(frontend_record(text, "ui", "m", std::nullopt).level, level) << "'" << text << "'";
    }
}

TEST(FrontendLogTest, ApiCallsYieldTheirFieldsRouteAndMessage) {
    const std::string long_message(200, 'm');
    struct Case {
        std::string name;
        std::optional<std::string> fields;
        std::string message;
        std::string expected_message;
        std::string expected_fields;
    };
    const Case cases[] = {
        {"no fields", std::nullopt, "hello", "hello", R"(js_target="ui.api")"},
        {"null fields", "null", "hello", "hello", R"(js_target="ui.api")"},
        {"a failed call", R"({"method":"GET","path":"/api/v1/projects/p-1/phases?x=1#top","status":500,"duration_ms":12.5})",
         "request failed", "request failed GET /api/v1/projects/{id}/phases 500",
         R"(js_target="ui.api" | method="GET" | path="/api/v1/projects/p-1/phases" | route="/api/v1/projects/{id}/phases" | status=500 | duration_ms=13)"},
        {"no status", R"({"method":"POST","path":"/api/v1/tasks"})", "m", "m POST /api/v1/tasks",
         R"(js_target="ui.api" | method="POST" | path="/api/v1/tasks" | route="/api/v1/tasks")"},
        {"a lower-case method gets no route but the path is still cut",
         R"({"method":"get","path":"/api/v1/tasks?limit=500","status":200})", "m", "m",
         R"(js_target="ui.api" | method="get" | path="/api/v1/tasks" | status=200)"},
        {"methods of 3 to 7 capitals only", R"({"method":"PROPFIND","path":"/api/v1/x"})", "m", "m",
         R"(js_target="ui.api" | method="PROPFIND" | path="/api/v1/x")"},
        {"seven capitals", R"({"method":"OPTIONS","path":"/api/"})", "m", "m OPTIONS /api/",
         R"(js_target="ui.api" | method="OPTIONS" | path="/api/" | route="/api/")"},
        {"a path outside /api/ keeps its query", R"({"method":"GET","path":"/assets/app.js?v=3"})", "m", "m",
         R"(js_target="ui.api" | method="GET" | path="/assets/app.js?v=3")"},
        {"/api without its slash is not an API path", R"({"method":"GET","path":"/api?x=1"})", "m", "m",
         R"(js_target="ui.api" | method="GET" | path="/api?x=1")"},
        {"secrets in a kept query or a path parameter are hidden",
         R"({"method":"GET","path":"/assets/app.js?v=3&api_key=k1"})", "m", "m",
         R"(js_target="ui.api" | method="GET" | path="/assets/app.js?v=3&api_key=REDACTED")"},
        {"an API path parameter", R"({"method":"GET","path":"/api/v1/x;token=t1/y","status":404})", "m",
         "m GET /api/v1/{id}/y 404",
         R"(js_target="ui.api" | method="GET" | path="/api/v1/x;token=REDACTED/y" | route="/api/v1/{id}/y" | status=404)"},
        {"a string status stays among the fields", R"({"method":"GET","path":"/api/v1/x","status":"500"})", "m",
         "m GET /api/v1/x",
         R"(js_target="ui.api" | method="GET" | path="/api/v1/x" | route="/api/v1/x" | fields="{"status":"500"}")"},
        {"numbers round half away from zero; negatives stay", R"({"status":404.6,"duration_ms":-1})", "m", "m",
         R"(js_target="ui.api" | status=405 | fields="{"duration_ms":-1}")"},
        {"a non-object value is wrapped", "[1,2]", "m", "m", R"(js_target="ui.api" | fields="{"value":[1,2]}")"},
        {"a string value is wrapped", R"("just text")", "m", "m", R"(js_target="ui.api" | fields="{"value":"just text"}")"},
        {"members of other types are kept, keys sorted at every level",
         R"({"zeta":true,"method":5,"path":null,"alpha":{"b":2,"a":1},"error":{"code":"X"}})", "m", "m",
         R"(js_target="ui.api" | fields="{"alpha":{"a":1,"b":2},"error":{"code":"X"},"method":5,"path":null,"zeta":true}")"},
        {"the error text is taken out", R"({"error":"boom","extra":1})", "m", "m",
         R"(js_target="ui.api" | error="boom" | fields="{"extra":1}")"},
        {"a long message is cut before the route is added", R"({"method":"GET","path":"/api/v1/x","status":404})",
         long_message, std::string(150, 'm') + "\xE2\x80\xA6 GET /api/v1/x 404",
         R"(js_target="ui.api" | method="GET" | path="/api/v1/x" | route="/api/v1/x" | status=404)"},
    };
    for (const auto& c : cases) {
        auto record = frontend_record("info", "ui.api", c.message, c.fields);
        EXPECT_EQ(record.message, c.expected_message) << c.name;
        EXPECT_EQ(render_record(record), c.expected_fields) << c.name;
        EXPECT_FALSE(record.fingerprint.has_value()) << c.name << ": only errors are grouped";
    }
}

TEST(FrontendLogTest, LongTextsAreCutToTheirFirst150Characters) {
    const std::string long_error = std::string(149, 'e') + "\xC3\xA9\xC3\xA9";  // 151 characters, the last two of 2 bytes
    auto record = frontend_record("info", "ui", "m", nlohmann::json{{"error", long_error}, {"note", std::string(300, 'n')}}.dump());
    ASSERT_EQ(record.fields.size(), 3u);
    EXPECT_EQ(std::get<std::string>(record.fields[1].value), std::string(149, 'e') + "\xC3\xA9\xE2\x80\xA6");
    const auto& leftovers = std::get<std::string>(record.fields[2].value);
    EXPECT_EQ(leftovers, R"({"note":")" + std::string(141, 'n') + "\xE2\x80\xA6");
}

TEST(FrontendLogTest, SecretParametersOfAddressesNeverReachTheRecord) {
    struct Case {
        const char* name;
        std::string message;
        std::string fields;
        std::string expected_message;
        std::string expected_fields;
    };
    const Case cases[] = {
        {"an address in the message", "load failed for http://127.0.0.1:1/#ipc=1&token=t1 (network)", "null",
         "load failed for http://127.0.0.1:1/#ipc=1&token=REDACTED (network)", R"(js_target="ui")"},
        {"a page path with a query", "m", R"({"path":"/join?code=c1&team=t"})", "m",
         R"(js_target="ui" | path="/join?code=REDACTED&team=t")"},
        {"the error text", "m", R"({"error":"GET /api/v1/x?access_token=t2 gave 401"})", "m",
         R"(js_target="ui" | error="GET /api/v1/x?access_token=REDACTED gave 401")"},
        {"leftover fields, nested", "m", R"({"request":{"url":"/x?sig=s3&n=1","tries":[ "/y?password=p4" ]}})", "m",
         R"(js_target="ui" | fields="{"request":{"tries":["/y?password=REDACTED"],"url":"/x?sig=REDACTED&n=1"}}")"},
    };
    for (const auto& c : cases) {
        auto record = frontend_record("warn", "ui", c.message, c.fields);
        EXPECT_EQ(record.message, c.expected_message) << c.name;
        EXPECT_EQ(render_record(record), c.expected_fields) << c.name;
    }
}

TEST(FrontendLogTest, InstalledSecretRulesRunOverEveryPageText) {
    install_secret_redactor([](std::string_view text) { return services::redaction::redact_secrets(text).into_text(); });
    const std::string github = "ghp_" + std::string(36, 'A');
    auto record = frontend_record("error", "ui", "saving " + github + " failed",
                                  nlohmann::json{{"error", "Bearer-less sk-ant-api03-" + std::string(24, 'b')},
                                                 {"detail", {{"auth", "password = \"hunter2hunter2\""}}}}
                                      .dump());
    install_secret_redactor(nullptr);
    EXPECT_EQ(record.message, "saving [REDACTED:github_token] failed");
    EXPECT_EQ(render_record(record),
              R"(js_target="ui" | error="Bearer-less [REDACTED:anthropic_key]" | )"
              R"(fields="{"detail":{"auth":"password = \"[REDACTED:generic_assignment]\""}}")");
}

TEST(FrontendLogTest, NumberFieldsTakeOnlyNonNegativeNumbers) {
    struct Case {
        std::string value;
        std::optional<std::uint64_t> taken;
    };
    const Case cases[] = {
        {"0", 0},           {"404", 404},       {"404.6", 405},    {"2.5", 3},
        {"0.5", 1},         {"0.4", 0},         {"-0.0", 0},       {"1e30", UINT64_MAX},
        {"18446744073709551615", UINT64_MAX},   {"-1", std::nullopt}, {"-0.5", std::nullopt},
        {R"("5")", std::nullopt}, {"true", std::nullopt}, {"null", std::nullopt}, {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto object = nlohmann::json::parse(R"({"n":)" + c.value + "}");
        EXPECT_EQ(take_number_field(object, "n"), c.taken) << c.value;
        EXPECT_EQ(object.contains("n"), !c.taken.has_value()) << c.value << ": taken members go, others stay";
    }
    auto empty = nlohmann::json::object();
    EXPECT_EQ(take_number_field(empty, "n"), std::nullopt);
    EXPECT_EQ(take_string_field(empty, "n"), std::nullopt);
}

TEST(FrontendLogTest, RoutesReplaceIdentifiersAfterCollections) {
    const std::pair<std::string, std::string> cases[] = {
        {"/api/v1/projects/my-project/settings", "/api/v1/projects/{id}/settings"},
        {"/api/v1/orgs/acme/teams/x", "/api/v1/orgs/{id}/teams/{id}"},
        {"/api/v1/projects/topology", "/api/v1/projects/topology"},
        {"/api/v1/tasks/550e8400-e29b-41d4-a716-446655440000/comments", "/api/v1/tasks/{id}/comments"},
        {"/api/v1/projects/", "/api/v1/projects/"},
        {"/api/v1/projects/v2", "/api/v1/projects/{id}"},
        {"/api/v2/internal/x_y", "/api/v2/internal/{id}"},
        {"/api/v1/internal/Board", "/api/v1/internal/{id}"},
        {"/api/v1/internal/a--b/-c/d-", "/api/v1/internal/{id}/{id}/{id}"},
        {"/api/v1/internal/v", "/api/v1/internal/v"},
        // A sub-resource that is itself a collection makes the next word an identifier again.
        {"/api/v1/projects/p/teams/members", "/api/v1/projects/{id}/teams/members"},
        {"/api/v1/orgs/acme/access-requests/req", "/api/v1/orgs/{id}/access-requests/{id}"},
        {"/api/v1/projects/p/phases/x", "/api/v1/projects/{id}/phases/x"},
        // An empty segment ends what a collection began.
        {"/api/v1/projects//x", "/api/v1/projects//x"},
        {"/api//projects", "/api//projects"},
    };
    for (const auto& [path, route] : cases) EXPECT_EQ(normalize_route(path), route) << path;
}

TEST(FrontendLogTest, FailedCallsAreGroupedByTargetMethodRouteAndStatus) {
    struct Case {
        std::string level, fields;
        std::optional<std::vector<std::string>> fingerprint;
    };
    const Case cases[] = {
        {"error", R"({"method":"GET","path":"/api/v1/projects/p1/phases","status":500})",
         std::vector<std::string>{"frontend", "ui.api", "GET", "/api/v1/projects/{id}/phases", "500"}},
        {"error", R"({"method":"DELETE","path":"/api/v1/tasks/t1"})",
         std::vector<std::string>{"frontend", "ui.api", "DELETE", "/api/v1/tasks/{id}", "network"}},
        {"error", R"({"path":"/api/v1/tasks/t1","status":500})", std::nullopt},
        {"warn", R"({"method":"GET","path":"/api/v1/tasks","status":500})", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(frontend_record(c.level, "ui.api", "failed", c.fields).fingerprint, c.fingerprint) << c.fields;
    }
}

// What a crash-report output sees while the record passes: the grouping is in force for that one
// record on the emitting thread, and gone afterwards.
class FingerprintProbe final : public ExtraOutput {
public:
    void on_record(const Record& record) override {
        const auto* fingerprint = current_report_fingerprint();
        seen.emplace_back(record.message, fingerprint ? std::optional(*fingerprint) : std::nullopt);
    }
    std::vector<std::pair<std::string, std::optional<std::vector<std::string>>>> seen;
};

TEST(FrontendLogTest, ForwardedRecordsReachThePipelineUnderTheFrontendTarget) {
    testing::TempFolder folder("frontend-log");
    testing::ScopedEnv env;
    env.set(std::string(kFilterVariable), std::nullopt);
    auto probe = std::make_shared<FingerprintProbe>();
    LoggingOptions options;
    options.log_dir = folder / "logs";
    options.stderr_fd = -1;
    options.extra_outputs = {probe};
    auto guard = init_logging(options);
    Capture capture;

    forward_frontend_log("error", "ui.api", "failed", R"({"method":"GET","path":"/api/v1/tasks/t1","status":503})");
    forward_frontend_log("error", "ui.boot", "no route", std::nullopt);
    forward_frontend_log("WARN", "ui", "dropped by the default filter", std::nullopt);
    EXPECT_EQ(current_report_fingerprint(), nullptr);
    detail::install_pipeline(nullptr);

    auto records = capture.records();
    ASSERT_EQ(records.size(), 3u);
    for (const auto& record : records) EXPECT_EQ(record.target, "kestrune::frontend");
    EXPECT_EQ(records[0].message, "failed GET /api/v1/tasks/{id} 503");
    EXPECT_EQ(render(records[0].fields),
              R"(js_target="ui.api" | method="GET" | path="/api/v1/tasks/t1" | route="/api/v1/tasks/{id}" | status=503)");
    EXPECT_EQ(records[2].level, Level::Trace);

    ASSERT_EQ(probe->seen.size(), 2u) << "the TRACE record does not pass the filter";
    EXPECT_EQ(probe->seen[0].second, (std::vector<std::string>{"frontend", "ui.api", "GET", "/api/v1/tasks/{id}", "503"}));
    EXPECT_EQ(probe->seen[1].first, "no route");
    EXPECT_FALSE(probe->seen[1].second.has_value());
}

}  // namespace
}  // namespace kestrune::logging

// End-to-end test support around `RunningProgram`: what many tests do before and while they drive
// the real program as the page does.
//
// `first_column_text` / `main_db_text` read one value of a database as text, for comparing it in
// one expectation or waiting for it; `open_program_main_db` opens the program's main database
// beside it, `seed_main_db` writes rows into the main database and
// `store_session_token` signs the program in.
// `first_start` boots the program once in a home so that the
// next start finds a stored session, seed rows in the main database and the registry's
// organisation context. `fetch_ui_capability` and `page_request_headers` give a request the
// headers the page sends.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/registry/registry_queries.hpp"
#include "support/running_program.hpp"

namespace kestrune::testing {

// The first column of the first row as text: a number in decimal, "(none)" without a row, "NULL"
// for NULL or a value of another type, "(query failed: <reason>)" when the query does not run (so
// that a comparison with it fails with the reason).
inline std::string first_column_text(db::Connection& db, const std::string& sql) {
    auto value = db.query_value(sql);
    if (!value) return "(query failed: " + value.error().to_string() + ")";
    if (!*value) return "(none)";
    if (const auto* text = std::get_if<std::string>(&**value)) return *text;
    if (const auto* number = std::get_if<std::int64_t>(&**value)) return std::to_string(*number);
    return "NULL";
}

// The same on the home's main database, opened for this one query (the program may be running):
// "(no database)" when it does not open.
inline std::string main_db_text(const ProgramHome& home, const std::string& sql) {
    auto db = db::Connection::open(home.data_dir() / "kestrune.db");
    if (!db) return "(no database)";
    return first_column_text(*db, sql);
}

// The main database the program created in `home`, for a test's own reads and writes beside it;
// never created here, so that a wrong path fails instead of reading an empty file. Null, with the
// reason as a test failure, when it does not open.
inline std::unique_ptr<db::Connection> open_program_main_db(const ProgramHome& home) {
    db::OpenOptions options;
    options.create = false;
    auto opened = db::Connection::open(home.data_dir() / "kestrune.db", options);
    EXPECT_TRUE(opened) << opened.error();
    return opened ? std::make_unique<db::Connection>(std::move(*opened)) : nullptr;
}

// Hands the program a signed-in session's token as the page does; a failure is fatal to the caller.
inline void store_session_token(const RunningProgram& app, const std::string& token = "session-abc") {
    auto stored = app.ipc("store_session_token", nlohmann::json{{"token", token}}.dump());
    ASSERT_TRUE(stored && stored->status == 200) << (stored ? stored->body : "no answer");
}

// Runs one SQL batch on the home's main database (the program may be running); a failure is fatal
// to the caller.
inline void seed_main_db(const ProgramHome& home, const std::string& batch) {
    auto db = db::Connection::open(home.data_dir() / "kestrune.db");
    ASSERT_TRUE(db) << db.error();
    auto seeded = db->execute_batch(batch);
    ASSERT_TRUE(seeded) << seeded.error() << "\n" << batch;
}

struct OrgContextSeed {
    std::string org_id;
    std::string role;
};

// What the first start leaves in the home.
struct FirstStart {
    // The environment of that start (the gateway's address, for one).
    std::map<std::string, std::string> env{};
    // Stored as the signed-in session's token, as the page hands it over; none when empty.
    std::string session_token = "session-abc";
    // One SQL batch run on the main database once the program has created it; none when empty.
    std::string main_db_seed{};
    // Written to the registry as the active organisation once the program has stopped.
    std::optional<OrgContextSeed> org_context{};
};

// Boots the program once in `home`, leaves there what `start` names, and stops it; a failure is
// fatal to the caller (wrap the call in ASSERT_NO_FATAL_FAILURE).
inline void first_start(ProgramHome& home, const FirstStart& start) {
    {
        RunningProgram first(home, ProgramOptions::with_env(start.env));
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
        if (!start.session_token.empty()) {
            ASSERT_NO_FATAL_FAILURE(store_session_token(first, start.session_token));
        }
        if (!start.main_db_seed.empty()) {
            ASSERT_NO_FATAL_FAILURE(seed_main_db(home, start.main_db_seed));
        }
        first.stop();
    }
    if (start.org_context) {
        auto registry = db::open_registry_db(home.user_dir() / "registry.db");
        ASSERT_TRUE(registry) << registry.error();
        auto written = db::registry::write_org_context(*registry, start.org_context->org_id, start.org_context->role);
        ASSERT_TRUE(written) << written.error();
    }
}

// The page's UI capability as the desktop shell hands it over; "" when the program gives none.
inline std::string fetch_ui_capability(const RunningProgram& app) {
    auto answer = app.ipc("get_ui_capability");
    if (!answer || answer->status != 200) return "";
    auto parsed = nlohmann::json::parse(answer->body, nullptr, false);
    return parsed.is_string() ? parsed.get<std::string>() : "";
}

// What goes with the local token on a request as the page sends it.
struct PageHeaders {
    // The UI capability, which the page's own acts carry; not sent when empty.
    std::string capability{};
    // Sent as "Authorization: Bearer <bearer>"; not sent when empty.
    std::string bearer{};
    // "Content-Type: application/json", for a request with a JSON body.
    bool json_body = false;
    // "X-Kestrune-Actor: user", as the page marks its edits.
    bool as_user = false;
};

inline std::map<std::string, std::string> page_request_headers(const RunningProgram& app, const PageHeaders& with = {}) {
    std::map<std::string, std::string> headers{{"X-Kestrune-Local-Token", app.api_token()}};
    if (!with.capability.empty()) headers["X-Kestrune-UI-Capability"] = with.capability;
    if (!with.bearer.empty()) headers["Authorization"] = "Bearer " + with.bearer;
    if (with.json_body) headers["Content-Type"] = "application/json";
    if (with.as_user) headers["X-Kestrune-Actor"] = "user";
    return headers;
}

// Switches the active project as the page does (the switch is the developer's act, so it carries
// the page's UI capability); empty when the program did not answer.
inline std::optional<ClientResponse> activate_as_page(const RunningProgram& app, const std::string& project_id) {
    return app.request("POST", "/api/v1/internal/active-project/" + project_id,
                       page_request_headers(app, {.capability = fetch_ui_capability(app)}), "");
}

}  // namespace kestrune::testing

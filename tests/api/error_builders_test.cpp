/*
 * Checks the small helpers that turn a missing value, a lower-level error or a failed lock into an
 * ApiError, and a few that adapt optional values. Most checks compare whole errors, so both the
 * kind and the exact message are fixed. The helpers are called directly, without a router or
 * stored rows. Only the two lock tests need a database, which they open in memory, and one of them
 * poisons its lock on purpose before using it.
 */
#include "api/error_builders.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kestrune::api {
namespace {

// Has just the id and status that other_open_task is checked on, which shows that the helper
// accepts a row type of the caller's own.
struct Task {
    std::string id;
    std::string status;
};

TEST(ErrorBuildersTest, AbsenceBuildersNameTheIdOnlyWhenAbsent) {
    // The int stands for no particular row: these builders look only at whether a value is
    // present. A present value is passed through unchanged, as the 5 below shows.
    EXPECT_EQ(task_or_not_found(std::optional<int>{}, "t-1").error(), ApiError::not_found("task not found: t-1"));
    EXPECT_EQ(*task_or_not_found(std::optional<int>{5}, "t-1"), 5);
    EXPECT_EQ(receipt_or_not_found(std::optional<int>{}, "r9").error(), ApiError::not_found("receipt r9 not found"));
    EXPECT_EQ(taxonomy_entry_after_insert(std::optional<int>{}, "e1").error(),
              ApiError::internal("taxonomy_entry not found after insert: e1"));
    EXPECT_EQ(repo_connection_or_not_found(std::optional<int>{}, "p").error(),
              ApiError::not_found("no repo_connection for project: p"));
    EXPECT_EQ(require_active_org(std::optional<int>{}).error().status(), 403);
    EXPECT_EQ(require_active_org(std::optional<int>{}).error().message(), "no active organization");
    EXPECT_EQ(require_gateway_url(std::optional<std::string>{}).error(), ApiError::service_unavailable("gateway URL not configured"));
    // Here too it is the empty argument that gives the error, this time a conflict.
    EXPECT_EQ(require_not_joined(std::optional<int>{}).error(), ApiError::conflict("already joined this project"));
}

TEST(ErrorBuildersTest, HookEmitErrorChoosesByMarker) {
    EXPECT_EQ(hook_emit_error(AppError::other("refusing to strip user hooks")),
              ApiError::bad_request("refusing to strip user hooks"));
    EXPECT_EQ(hook_emit_error(AppError::other("disk full")), ApiError::internal("emit: disk full"));
    // A variant prefix stays in both forms.
    EXPECT_EQ(hook_emit_error(core::IoError{13, "could not parse existing settings"}),
              ApiError::bad_request("I/O error: could not parse existing settings"));
    EXPECT_EQ(hook_emit_error(core::IoError{13, "Permission denied"}), ApiError::internal("emit: I/O error: Permission denied"));
}

TEST(ErrorBuildersTest, WrappedErrorTexts) {
    // The same database error is given to both helpers: this one keeps the bare message, while the
    // next goes through the application error and gains "database error: ".
    EXPECT_EQ(sqlite_error_to_internal(core::DbError{19, 2067, "UNIQUE constraint failed"}),
              ApiError::internal("UNIQUE constraint failed"));
    EXPECT_EQ(app_error_to_internal(core::DbError{19, 2067, "UNIQUE constraint failed"}),
              ApiError::internal("database error: UNIQUE constraint failed"));
    EXPECT_EQ(json_error_to_internal(core::JsonError{"expected value at line 2 column 3"}).message(),
              "expected value at line 2 column 3");
    EXPECT_EQ(decision_row_parse_error(core::JsonError{"missing field `a`"}, "d1"),
              ApiError::internal("decision d1: failed to parse row: missing field `a`"));
    // The path takes the place of the usual "I/O error" prefix, and the error number does not
    // appear.
    EXPECT_EQ(read_file_error(core::IoError{2, "No such file or directory"}, "/tmp/x"),
              ApiError::internal("read /tmp/x: No such file or directory"));
    EXPECT_EQ(cooldown_lock_error().to_string(), "auth error: Cooldown lock error: poisoned lock: another task failed inside");
}

TEST(ErrorBuildersTest, PoisonedLabelledLockIsReleasedAndStaysPoisoned) {
    auto connection = db::Connection::open_memory();
    ASSERT_TRUE(connection);
    db::DbMutex mutex(std::move(*connection));
    // The exception leaves while the guard is held; unwinding destroys the guard, which frees the
    // mutex and marks it poisoned.
    try {
        auto held = db::db_lock_guard(mutex, "test::poison");
        throw std::runtime_error("fail inside");
    } catch (const std::runtime_error&) {
    }
    ASSERT_TRUE(mutex.is_poisoned());
    // Two rounds show two things: a failed attempt does not keep the lock, or the second could not
    // get as far, and reporting the poison does not clear it.
    for (int i = 0; i < 2; ++i) {
        auto result = db_lock_poison_to_internal(db::db_lock_guard(mutex, "test::first"));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), ApiError::internal("poisoned lock: another task failed inside"));
    }
    auto detail = db_lock_poison_detail(db::db_lock_guard(mutex, "test::detail"));
    EXPECT_EQ(detail.error().message(), "db lock: poisoned lock: another task failed inside");
}

TEST(ErrorBuildersTest, HealthyLabelledLockPassesTheGuard) {
    auto connection = db::Connection::open_memory();
    ASSERT_TRUE(connection);
    db::DbMutex mutex(std::move(*connection));
    // The guard is handed on inside the result with its label, so the lock stays held while the
    // result lives. It is declared after the mutex and so is released before the mutex is
    // destroyed.
    auto guard = db_lock_poison_to_internal(db::db_lock_guard(mutex, "test::healthy"));
    ASSERT_TRUE(guard);
    EXPECT_STREQ(guard->holder(), "test::healthy");
}

TEST(ErrorBuildersTest, IntegrationMessages) {
    // No duplicated key means no message; otherwise the text names the key and the settings file
    // of that client.
    EXPECT_FALSE(duplicate_key_issue_gemini(std::nullopt));
    EXPECT_EQ(*duplicate_key_issue_gemini(std::string("mcpServers")),
              ".gemini/settings.json has more than one `mcpServers` key, so Kestrune left it untouched. Keep one, then "
              "connect Gemini CLI again.");
    EXPECT_EQ(*duplicate_key_issue_antigravity(std::string("mcpServers")),
              ".agents/mcp_config.json has more than one `mcpServers` key, so Kestrune left it untouched. Keep one, then "
              "connect Antigravity again.");
}

TEST(ErrorBuildersTest, OptionalAdapters) {
    EXPECT_EQ(adapter_hint_or_generic(std::nullopt), "generic-mcp");
    EXPECT_EQ(adapter_hint_or_generic("claude-code"), "claude-code");
    // A false flag gives an empty result even though a list was passed. With true the list sits
    // behind two layers, hence the double dereference.
    EXPECT_FALSE(wrap_list_if(false, std::vector<int>{1}));
    EXPECT_EQ((**wrap_list_if(true, std::vector<int>{1, 2})).size(), 2u);
    // The text comes through only when the flag is set and both texts are equal; the next two
    // lines break one condition each.
    EXPECT_EQ(filter_text_equal("a", true, "a"), "a");
    EXPECT_FALSE(filter_text_equal("a", false, "a"));
    EXPECT_FALSE(filter_text_equal("b", true, "a"));
    EXPECT_EQ(text_to_json_or("x", nullptr), nlohmann::json("x"));
    // The fallback may be any JSON value, here a number in place of a text.
    EXPECT_EQ(text_to_json_or(std::nullopt, 7), nlohmann::json(7));
    // A task counts only if it is not done and is not the one asked about: t2 done and t1 itself
    // are dropped, t2 open is kept.
    EXPECT_FALSE(other_open_task(std::optional<Task>(Task{"t2", "done"}), "t1"));
    EXPECT_FALSE(other_open_task(std::optional<Task>(Task{"t1", "open"}), "t1"));
    EXPECT_TRUE(other_open_task(std::optional<Task>(Task{"t2", "open"}), "t1"));
    // Collecting into a set drops the second "b" and sorts the rest.
    EXPECT_EQ(*pending_paths_of(std::vector<std::string>{"b", "a", "b"}), (std::set<std::string>{"a", "b"}));
    EXPECT_EQ(string_or(std::expected<std::string, int>(std::unexpected(1)), "fallback"), "fallback");
}

}  // namespace
}  // namespace kestrune::api

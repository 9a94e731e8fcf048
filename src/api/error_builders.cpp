/*
 * Maps absent values, failed steps and poisoned locks to an error kind and a message, and adapts a
 * few optional values without any error. The header's templates hand the absence builders to
 * `present_or` as plain function pointers, so another parameter, even one with a default, would
 * break those calls. Both database lock conversions share `poisoned_or_guard`, which takes over
 * the lock result it is given and differ only in their message.
 */
#include "api/error_builders.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace kestrune::api {

ApiError context_node_not_found(std::string_view id) { return ApiError::not_found(fmt::format("context_node not found: {}", id)); }
ApiError taxonomy_entry_not_found(std::string_view id) { return ApiError::not_found(fmt::format("taxonomy_entry not found: {}", id)); }
ApiError hook_not_found(std::string_view id) { return ApiError::not_found(fmt::format("hook not found: {}", id)); }
ApiError phase_not_found(std::string_view id) { return ApiError::not_found(fmt::format("phase not found: {}", id)); }
ApiError project_not_found(std::string_view id) { return ApiError::not_found(fmt::format("project not found: {}", id)); }
ApiError task_not_found(std::string_view id) { return ApiError::not_found(fmt::format("task not found: {}", id)); }
ApiError repo_connection_not_found(std::string_view project_id) {
    return ApiError::not_found(fmt::format("no repo_connection for project: {}", project_id));
}
ApiError receipt_not_found(std::string_view id) { return ApiError::not_found(fmt::format("receipt {} not found", id)); }
// Internal rather than NotFound: the id was just written, so its absence is a failure of the
// program and not a wrong id from the caller.
ApiError taxonomy_entry_missing_after_insert(std::string_view id) {
    return ApiError::internal(fmt::format("taxonomy_entry not found after insert: {}", id));
}
ApiError taxonomy_entry_missing_after_update(std::string_view id) {
    return ApiError::internal(fmt::format("taxonomy_entry not found after update: {}", id));
}
ApiError row_spec_missing() { return ApiError::internal("no RowSpec for task"); }
ApiError gateway_url_missing() { return ApiError::service_unavailable("gateway URL not configured"); }
ApiError llm_client_missing() { return ApiError::service_unavailable("LLM service not configured"); }
ApiError active_org_missing() { return ApiError::forbidden("no active organization"); }
// `require_not_joined` answers with this when its optional is empty, so there an absent value
// stands for an existing membership.
ApiError already_joined() { return ApiError::conflict("already joined this project"); }

namespace {
// The engine's own message for a database error; other errors keep their display text.
std::string database_text(const AppError& error) {
    if (const auto* db = error.database()) return db->message;
    return error.to_string();
}
}  // namespace

ApiError sqlite_error_to_internal(const AppError& error) { return ApiError::internal(database_text(error)); }
ApiError clear_last_verified_error(const AppError& error) {
    return ApiError::internal(fmt::format("clear last_verified_at: {}", database_text(error)));
}
ApiError app_error_to_internal(const AppError& error) { return ApiError::internal(error.to_string()); }
ApiError version_log_error(const AppError& error) { return ApiError::internal(fmt::format("version log failed: {}", error.to_string())); }

// The kind depends on the wording of the installer's error: a marker may stand anywhere in the
// text, and case counts. Rewording such an error where it is raised would turn its BadRequest into
// Internal with the "emit: " prefix. The order of the markers does not matter, since each gives
// the same answer.
ApiError hook_emit_error(const AppError& error) {
    std::string text = error.to_string();
    for (std::string_view marker : {"parse existing", "Codex TOML", "refusing to strip"}) {
        if (text.find(marker) != std::string::npos) return ApiError::bad_request(std::move(text));
    }
    return ApiError::internal(fmt::format("emit: {}", text));
}

ApiError json_error_to_internal(const core::JsonError& error) { return ApiError::internal(error.message); }
ApiError shadow_input_encode_error(const core::JsonError& error) {
    return ApiError::internal(fmt::format("failed to encode shadow input: {}", error.message));
}
ApiError decision_row_parse_error(const core::JsonError& error, std::string_view decision_id) {
    return ApiError::internal(fmt::format("decision {}: failed to parse row: {}", decision_id, error.message));
}
ApiError read_file_error(const core::IoError& error, std::string_view path) {
    return ApiError::internal(fmt::format("read {}: {}", path, error.message));
}

namespace {
// Consumes `taken` in both cases. A healthy guard moves on to the caller, who then holds the lock
// for as long as the guard lives; a poisoned one ends with the inner block, before the error is
// made.
ApiResult<db::DbLockGuard> poisoned_or_guard(db::LockResult&& taken, std::string message) {
    if (!taken.poisoned) return std::move(taken.guard);
    {
        // Released before answering, so the hold-time check runs and the next caller is not kept waiting.
        db::DbLockGuard released = std::move(taken.guard);
    }
    return api_fail(ApiError::internal(std::move(message)));
}
}  // namespace

ApiResult<db::DbLockGuard> db_lock_poison_to_internal(db::LockResult&& taken) {
    return poisoned_or_guard(std::move(taken), std::string(core::kPoisonedLockText));
}

ApiResult<db::DbLockGuard> db_lock_poison_detail(db::LockResult&& taken) {
    return poisoned_or_guard(std::move(taken), fmt::format("db lock: {}", core::kPoisonedLockText));
}

// Stays an `AppError` of kind Auth, which `api_error_from_app_error` would answer as Unauthorized
// with this text.
AppError cooldown_lock_error(std::string_view poison_text) { return AppError::auth(fmt::format("Cooldown lock error: {}", poison_text)); }

// `key` is the name of a key found more than once, and none means there is nothing to report. With
// "servers" the message names `servers` as the key to reduce to one.
std::optional<std::string> duplicate_key_issue_gemini(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return fmt::format("{} has more than one `{}` key, so Kestrune left it untouched. Keep one, then connect {} again.",
                       ".gemini/settings.json", *key, "Gemini CLI");
}

std::optional<std::string> duplicate_key_issue_antigravity(const std::optional<std::string>& key) {
    if (!key) return std::nullopt;
    return fmt::format("{} has more than one `{}` key, so Kestrune left it untouched. Keep one, then connect Antigravity again.",
                       ".agents/mcp_config.json", *key);
}

// Only an absent hint gives the generic name; a present but empty one is returned as it is.
std::string adapter_hint_or_generic(std::optional<std::string> hint) { return hint ? std::move(*hint) : "generic-mcp"; }

// Passes the text through only when the flag is set and the match is exact: "a" with expected "a"
// gives "a", but gives none once the flag is false.
std::optional<std::string> filter_text_equal(std::optional<std::string> text, bool flag, std::string_view expected) {
    if (flag && text && *text == expected) return text;
    return std::nullopt;
}

// The text is wrapped, not parsed: "[1]" becomes a JSON string of three characters, not an array.
nlohmann::json text_to_json_or(std::optional<std::string> text, nlohmann::json fallback) {
    if (text) return nlohmann::json(std::move(*text));
    return fallback;
}

// Keeps an absent list apart from an empty one, which gives a present, empty set. For example "b",
// "a", "b" becomes {"a", "b"}.
std::optional<std::set<std::string>> pending_paths_of(const std::optional<std::vector<std::string>>& entries) {
    if (!entries) return std::nullopt;
    return std::set<std::string>(entries->begin(), entries->end());
}

}  // namespace kestrune::api

// Shared conversions of a handler step's outcome into its value or one `ApiError`, so that routes
// meeting the same situation answer with the same code and words. Builders never log; the
// handler returns the error and the request log records it. Messages are built only on failure.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "api/api_error.hpp"
#include "core/app_error.hpp"
#include "db/lock_guard.hpp"

namespace kestrune::api {

// ---- absence: the value, or the error naming the id looked up ----------------------------------

template <typename T>
ApiResult<T> present_or(std::optional<T>&& value, ApiError (*make)(std::string_view), std::string_view id) {
    if (value) return std::move(*value);
    return api_fail(make(id));
}
template <typename T>
ApiResult<T> present_or(std::optional<T>&& value, ApiError (*make)()) {
    if (value) return std::move(*value);
    return api_fail(make());
}

ApiError context_node_not_found(std::string_view id);     // NotFound "context_node not found: {}"
ApiError taxonomy_entry_not_found(std::string_view id);   // NotFound "taxonomy_entry not found: {}"
ApiError hook_not_found(std::string_view id);             // NotFound "hook not found: {}"
ApiError phase_not_found(std::string_view id);            // NotFound "phase not found: {}"
ApiError project_not_found(std::string_view id);          // NotFound "project not found: {}"
ApiError task_not_found(std::string_view id);             // NotFound "task not found: {}"
ApiError repo_connection_not_found(std::string_view project_id);  // NotFound "no repo_connection for project: {}"
ApiError receipt_not_found(std::string_view id);          // NotFound "receipt {} not found"
ApiError taxonomy_entry_missing_after_insert(std::string_view id);  // Internal
ApiError taxonomy_entry_missing_after_update(std::string_view id);  // Internal
ApiError row_spec_missing();                              // Internal "no RowSpec for task"
ApiError gateway_url_missing();                           // ServiceUnavailable "gateway URL not configured"
ApiError llm_client_missing();                            // ServiceUnavailable "LLM service not configured"
ApiError active_org_missing();                            // Forbidden "no active organization"
ApiError already_joined();                                // Conflict "already joined this project"

template <typename T> ApiResult<T> context_node_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), context_node_not_found, id); }
template <typename T> ApiResult<T> taxonomy_entry_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), taxonomy_entry_not_found, id); }
template <typename T> ApiResult<T> hook_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), hook_not_found, id); }
template <typename T> ApiResult<T> phase_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), phase_not_found, id); }
template <typename T> ApiResult<T> project_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), project_not_found, id); }
template <typename T> ApiResult<T> task_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), task_not_found, id); }
template <typename T> ApiResult<T> repo_connection_or_not_found(std::optional<T> v, std::string_view project_id) { return present_or(std::move(v), repo_connection_not_found, project_id); }
template <typename T> ApiResult<T> receipt_or_not_found(std::optional<T> v, std::string_view id) { return present_or(std::move(v), receipt_not_found, id); }
template <typename T> ApiResult<T> taxonomy_entry_after_insert(std::optional<T> v, std::string_view id) { return present_or(std::move(v), taxonomy_entry_missing_after_insert, id); }
template <typename T> ApiResult<T> taxonomy_entry_after_update(std::optional<T> v, std::string_view id) { return present_or(std::move(v), taxonomy_entry_missing_after_update, id); }
template <typename T> ApiResult<T> require_row_spec(std::optional<T> v) { return present_or(std::move(v), row_spec_missing); }
template <typename T> ApiResult<T> require_gateway_url(std::optional<T> v) { return present_or(std::move(v), gateway_url_missing); }
template <typename T> ApiResult<T> require_llm_client(std::optional<T> v) { return present_or(std::move(v), llm_client_missing); }
template <typename T> ApiResult<T> require_active_org(std::optional<T> v) { return present_or(std::move(v), active_org_missing); }
template <typename T> ApiResult<T> require_not_joined(std::optional<T> v) { return present_or(std::move(v), already_joined); }

// ---- errors of a step ------------------------------------------------------------------------

// Internal with the database engine's message (no "database error: " prefix).
ApiError sqlite_error_to_internal(const AppError& error);
// Internal "clear last_verified_at: {engine message}".
ApiError clear_last_verified_error(const AppError& error);
// Internal with the AppError's display text.
ApiError app_error_to_internal(const AppError& error);
// Internal "version log failed: {display text}".
ApiError version_log_error(const AppError& error);
// A hook installer's failure: BadRequest with the display text when it contains "parse existing",
// "Codex TOML" or "refusing to strip"; else Internal "emit: {display text}".
ApiError hook_emit_error(const AppError& error);
// Internal with the JSON error's text ("… at line L column C" when positioned).
ApiError json_error_to_internal(const core::JsonError& error);
// Internal "failed to encode shadow input: {}".
ApiError shadow_input_encode_error(const core::JsonError& error);
// Internal "decision {id}: failed to parse row: {}".
ApiError decision_row_parse_error(const core::JsonError& error, std::string_view decision_id);
// Internal "read {path}: {os text}".
ApiError read_file_error(const core::IoError& error, std::string_view path);

// A step's result with its error converted by `convert`.
template <typename T, typename E, typename Convert>
ApiResult<T> or_api_error(std::expected<T, E>&& result, Convert convert) {
    if (result) {
        if constexpr (std::is_void_v<T>) return {};
        else return std::move(*result);
    }
    return api_fail(convert(result.error()));
}

// ---- poisoned locks --------------------------------------------------------------------------

// The labelled lock: a poisoned hold is released (its hold-time check runs) and becomes Internal
// "poisoned lock: another task failed inside".
ApiResult<db::DbLockGuard> db_lock_poison_to_internal(db::LockResult&& taken);
// As above, with the message "db lock: poisoned lock: another task failed inside".
ApiResult<db::DbLockGuard> db_lock_poison_detail(db::LockResult&& taken);
// A plain PoisonMutex hold (empty when poisoned, already released): Internal "poisoned lock: …".
template <typename Guard>
ApiResult<Guard> mutex_poison_to_internal(std::optional<Guard>&& taken) {
    if (taken) return std::move(*taken);
    return api_fail(ApiError::internal(std::string(core::kPoisonedLockText)));
}
// The token-refresh cooldown's mutex: AppError Auth "Cooldown lock error: {poison text}".
AppError cooldown_lock_error(std::string_view poison_text = core::kPoisonedLockText);

// ---- configuration checks of the agent integrations: the refusal message, or none ------------

std::optional<std::string> duplicate_key_issue_gemini(const std::optional<std::string>& key);
std::optional<std::string> duplicate_key_issue_antigravity(const std::optional<std::string>& key);

// ---- optional-value adapters (no error) ------------------------------------------------------

std::string adapter_hint_or_generic(std::optional<std::string> hint);  // "generic-mcp" when absent

template <typename T>
std::optional<std::shared_ptr<const std::vector<T>>> wrap_list_if(bool flag, std::vector<T> list) {
    if (!flag) return std::nullopt;
    return std::make_shared<const std::vector<T>>(std::move(list));
}

std::optional<std::string> filter_text_equal(std::optional<std::string> text, bool flag, std::string_view expected);

// A JSON string of the text when present, else `fallback`.
nlohmann::json text_to_json_or(std::optional<std::string> text, nlohmann::json fallback);

// `record.task_id` of a work-intent record.
template <typename Intent>
auto intent_task_of(const std::optional<Intent>& intent) -> decltype(intent->task_id) {
    if (!intent) return {};
    return intent->task_id;
}

template <typename Receipt>
std::optional<std::string> receipt_id_of(const std::optional<Receipt>& receipt) {
    if (!receipt) return std::nullopt;
    return receipt->id;
}

// The task when its id differs from `id` and its status is neither "archived" nor "done".
template <typename Task>
std::optional<Task> other_open_task(std::optional<Task> task, std::string_view id) {
    if (!task || task->id == id || task->status == "archived" || task->status == "done") return std::nullopt;
    return task;
}

// The texts sorted, duplicates removed; none when absent.
std::optional<std::set<std::string>> pending_paths_of(const std::optional<std::vector<std::string>>& entries);

template <typename E>
std::string string_or(std::expected<std::string, E>&& decoded, std::string fallback) {
    return decoded ? std::move(*decoded) : std::move(fallback);
}

}  // namespace kestrune::api

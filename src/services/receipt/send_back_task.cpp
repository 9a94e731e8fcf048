// send_back_task (declared in flag_answer_steps.hpp): the ticket goes back to its agent.
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/queries/phases.hpp"
#include "db/queries/task_comments.hpp"
#include "services/receipt/flag_answer_steps.hpp"
#include "services/receipt/send_back.hpp"
#include "services/task_comments/task_comments.hpp"
#include "sync/local_write.hpp"
#include "util/text.hpp"

namespace kestrune::services::receipt {

namespace {

namespace q = db::queries;

constexpr std::string_view kTaskEntity = "task";
constexpr std::string_view kInProgress = "in_progress";

// The status change is committed on its own, before the comment: when the comment then fails the
// ticket is still back with its agent, which is what the developer asked for.
Result<void> reopen_ticket(db::Connection& connection, const FlagAnswerContext& context) {
    const std::string& id = context.task.id;
    auto row = context.road->read_row(connection, kTaskEntity, id);
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::not_found("task not found: " + util::text::quoted_value(id)));
    auto phase_id = (*row)->find("phase_id");
    if (phase_id == (*row)->end() || !phase_id->is_string()) {
        return fail(AppError::internal(fmt::format("task {}: row missing phase_id", id)));
    }
    auto phase = q::get_phase_row(connection, phase_id->get<std::string>());
    if (!phase) return fail(phase.error());
    nlohmann::json patch{{"status", kInProgress}};
    auto written = context.road->update(connection, phase->project_id, kTaskEntity, id, std::move(patch),
                                        std::move(**row), sync::WriteActor{"user", context.actor_detail});
    if (!written) return fail(written.error());
    return {};
}

// A failed request may have posted this very comment already; it is posted again only once an
// answer under the same key came after it (a new round of the same send-back).
Result<bool> already_posted(db::Connection& connection, const FlagAnswerContext& context,
                            const std::optional<std::string>& label_key, const std::string& text) {
    auto newest = q::newest_human_comment(connection, context.task.id);
    if (!newest) return fail(AppError::internal(newest.error().payload_text()));
    if (!*newest || (*newest)->body != text) return false;
    std::optional<std::string_view> key;
    if (label_key) key = *label_key;
    auto answered = q::flag_action_answered_since(connection, context.task.id, key, (*newest)->created_at);
    if (!answered) return fail(answered.error());
    return !*answered;
}

}  // namespace

Result<void> send_back_task(db::Connection& connection, const FlagAnswerContext& context,
                            const std::optional<std::string>& label_key, const std::vector<std::string>& paths,
                            const std::vector<std::string>& commands) {
    const std::string text = send_back_text(paths, commands);
    if (util::text::trim_unicode(text).empty()) return fail(AppError::invalid("comment body must not be empty"));
    if (text.size() > kSendBackCommentMaxBytes) {
        return fail(AppError::invalid(
            fmt::format("comment body exceeds maximum size of {} bytes", kSendBackCommentMaxBytes)));
    }
    if (context.task.status != kInProgress) {
        if (auto reopened = reopen_ticket(connection, context); !reopened) return reopened;
    }
    auto posted = already_posted(connection, context, label_key, text);
    if (!posted) return fail(posted.error());
    if (*posted) return {};
    const task_comments::NewComment comment{context.task.id, "human", context.actor_detail, text};
    auto written =
        context.comments->create_held(connection, comment, sync::WriteActor{"user", context.actor_detail});
    if (!written) return fail(written.error());
    return {};
}

}  // namespace kestrune::services::receipt

/*
 * Turns a declaration into a stored work intent: the input is checked without the lock, then one
 * hold of the main lock covers the task check, the gaps filled from the session and the active
 * ticket, the write and the read back. Both writing paths redact the text and use the same insert,
 * which closes superseded intents and compares folders through `folder_key`. They differ in
 * failure: `declare` returns its errors, while `record_work_intent` logs them and lets its caller
 * go on.
 */
#include "services/work_intents/work_intents.hpp"

#include <filesystem>

#include "db/lock_guard.hpp"
#include "db/queries/commit_attribution.hpp"
#include "db/queries/sessions.hpp"
#include "db/queries/sync_ops.hpp"
#include "logging/log.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/work_intents/intent_checks.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::work_intents {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::work_intent";

// The folder the session reported in its hook events, when it is a session of this project.
std::optional<std::string> session_cwd(db::Connection& held, const std::string& project_id,
                                       const std::string& session_id) {
    // The folder is an optional extra, so a failed read is logged and treated as unknown instead
    // of failing the intent.
    auto session = db::queries::get_agent_session(held, session_id);
    if (!session) {
        logging::warn(kTarget, "could not read the session's cwd",
                      {{"error", session.error().to_string()}, {"project_id", project_id}});
        return std::nullopt;
    }
    // A session of another project counts as unknown, which keeps that project's folder out of
    // this one's intents.
    if (!*session || (*session)->project_id != project_id) return std::nullopt;
    return (*session)->cwd;
}

// An intent's text as stored: it is an agent's text like its prompts and commands, so it loses its
// credentials the same way before it reaches either database. A marker can be longer than what it
// replaced, so the limit is kept after the redaction.
std::string stored_intent_text(std::string_view text) {
    const std::string redacted = utterance_scan::redact_utterance(text);
    // The cut falls on a character boundary, so a multi-byte character at the limit is dropped
    // whole and the stored text can come out a little shorter than the limit.
    return std::string(util::text::cut_at_char_boundary(redacted, db::queries::kWorkIntentTextMaxBytes));
}

}  // namespace

// Reads and stores nothing and needs no lock, so a declaration can be refused early. It does not
// look at the task, whose existence `declare` tests under the lock.
Result<void> check_declaration(const Declaration& declaration) {
    if (auto checked = validate_intent_text(normalize_line_endings(declaration.intent_text)); !checked) return checked;
    if (auto cwd = normalize_intent_cwd(declaration.cwd); !cwd) return fail(cwd.error());
    return {};
}

std::string folder_key(std::string_view cwd) { return vcs::repo_workdir_key(std::filesystem::path(cwd)); }

// The caller must already hold the main lock and passes its connection in; taking the lock again
// here is not this function's part. There is no length or character refusal for the task name: it
// is redacted and cut to fit.
void record_work_intent(db::Connection& held, const std::string& project_id, const std::string& task_id,
                        const std::string& task_name, const std::string& session_id, std::string_view source,
                        const std::optional<std::string>& cwd) {
    const std::string text = stored_intent_text(task_name);
    const std::string declared_at = util::time::now_rfc3339_millis();
    // A folder given by the caller wins. The session is queried only when there is none.
    db::queries::NewWorkIntent intent{project_id, text, source, declared_at, task_id, session_id,
                                      cwd ? cwd : session_cwd(held, project_id, session_id), std::nullopt};
    // The insert gets `folder_key` so that folders are compared by repository: two subfolders of
    // one work tree have the same key.
    if (auto stored = db::queries::supersede_and_insert_work_intent(held, std::move(intent), folder_key); !stored) {
        logging::warn(kTarget, "could not record work intent",
                      {{"error", stored.error().to_string()},
                       {"project_id", project_id},
                       {"task_id", task_id},
                       {"source", std::string(source)}});
    }
}

WorkIntentService::WorkIntentService(std::shared_ptr<db::DbMutex> db) : db_(std::move(db)) {}

Result<Declared> WorkIntentService::declare(const char* holder, const std::string& project_id,
                                            Declaration declaration) const {
    // Line endings are normalised before the check, so a text sent with CRLF is measured and
    // judged in the form that goes on to be stored.
    const std::string text = normalize_line_endings(declaration.intent_text);
    if (auto checked = validate_intent_text(text); !checked) return fail(checked.error());
    auto cwd = normalize_intent_cwd(declaration.cwd);
    if (!cwd) return fail(cwd.error());

    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    db::Connection& held = **connection;
    // Checked under the same lock as the insert, so the task cannot leave the project between the
    // two through another holder of this lock.
    if (declaration.task_id) {
        auto known = db::queries::task_in_project(held, *declaration.task_id, project_id);
        if (!known) return fail(known.error());
        if (!*known) return fail(AppError::not_found("task not found: " + util::text::quoted_value(*declaration.task_id)));
    }
    // Runs after the folder check, so it fills in for an absent or blank folder but not for an
    // invalid one, which has already been refused. It may still leave the folder empty.
    if (!*cwd && declaration.session_id) *cwd = session_cwd(held, project_id, *declaration.session_id);
    // The session texts tell an agent to declare with its session id; one that names no ticket
    // works on the ticket the developer made active, so its writes are that ticket's.
    std::optional<std::string> active_ticket;
    // A named task rules this out, and so does a missing session id. Unlike the session's folder,
    // a failed read here ends the declaration: going on would store the intent without its ticket.
    if (!declaration.task_id && declaration.session_id) {
        auto active = db::queries::read_active_task_id(held, project_id);
        if (!active) return fail(active.error());
        active_ticket = std::move(*active);
    }
    const std::string declared_at = util::time::now_rfc3339_millis();
    // The active ticket is handed over in a member of its own, apart from the declared `task_id`,
    // so the insert can tell a named ticket from a fallback.
    auto stored = db::queries::supersede_and_insert_work_intent(
        held,
        db::queries::NewWorkIntent{project_id, stored_intent_text(text), "declare_intent", declared_at, declaration.task_id,
                                   declaration.session_id, *cwd, std::move(active_ticket)},
        folder_key);
    if (!stored) return fail(stored.error());
    // The insert may have settled on a ticket the declaration did not name, so the task id in the
    // answer comes from the stored row and not from the input. If the row is not found, the answer
    // simply carries no task.
    auto read_back = db::queries::get_work_intent(held, stored->id);
    if (!read_back) return fail(read_back.error());
    std::optional<std::string> task_id = *read_back ? (*read_back)->task_id : std::nullopt;
    return Declared{std::move(stored->id), std::move(task_id), std::move(declaration.session_id), stored->superseded};
}

// Holds the lock until the list is complete. The task is not checked against a project here, so a
// caller that needs that limit must apply it first.
Result<std::vector<WorkIntent>> WorkIntentService::for_task(const char* holder, const std::string& task_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::list_work_intents_for_task(**connection, task_id);
}

// Like `for_task`, this filters by the given id alone and leaves any project check to the caller.
Result<std::vector<WorkIntent>> WorkIntentService::for_session(const char* holder,
                                                               const std::string& session_id) const {
    auto connection = db::lock_db(db_, holder);
    if (!connection) return fail(connection.error());
    return db::queries::list_work_intents_for_session(**connection, session_id);
}

}  // namespace kestrune::services::work_intents

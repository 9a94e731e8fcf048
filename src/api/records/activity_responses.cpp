/*
 * Turns session lists, one session's activity and dismissed-risk notes into JSON text. Each public
 * function creates its own Writer, opens one object, fills its arrays through write_items with a
 * per-row writer, closes the object and takes the text. The row writers append exactly one
 * complete object each, so they can be used as array elements or after a key. Nothing is shared
 * between calls.
 */
#include "api/records/activity_responses.hpp"

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

namespace {

using util::json::Writer;

// The pointer to an optional separates two cases. A null pointer leaves the "ticket" key out
// altogether; a pointer to an empty optional still writes the key, giving "ticket":null.
void write_session(Writer& writer, const db::queries::AgentSession& session, const std::optional<std::string>* ticket) {
    writer.begin_object()
        .member("id", session.id)
        .member("project_id", session.project_id)
        .member("agent", session.agent)
        .member("first_seen", session.first_seen)
        .member("last_seen", session.last_seen);
    if (ticket) writer.member("ticket", *ticket);
    // The key is written while the argument is evaluated, so it is in place before the helper
    // appends the path or null. Each key must be followed by exactly one value.
    write_optional_path(writer.key("cwd"), session.cwd);
    writer.member("last_message_excerpt", session.last_message_excerpt);
    writer.end_object();
}

void write_touch(Writer& writer, const db::queries::SessionTouch& touch) {
    writer.begin_object().member("id", touch.id);
    write_path(writer.key("path"), touch.path);
    writer.member("tool", touch.tool).member("ts", touch.ts).end_object();
}

void write_ledger_row(Writer& writer, const services::activity::ActivityWrite& write) {
    // Columns come from the stored row, but command and command_cut are read from the surrounding
    // ActivityWrite, so a new member has to be taken from the right one of the two.
    const db::queries::WriteLedgerEntry& row = write.entry;
    writer.begin_object().member("id", row.id).member("kind", db::queries::write_kind_text(row.kind)).member("tool", row.tool);
    write_path(writer.key("path"), row.path);
    writer.member("blob_oid", row.blob_oid);
    writer.member("pre_oid", row.pre_oid);
    // The wire name "ticket" stands for task_id_at_call here and in the utterance, trigger and
    // note writers. Renaming it in one place would make the rows of a single answer disagree.
    writer.member("ticket", row.task_id_at_call);
    write_optional_path(writer.key("worktree_root"), row.worktree_root);
    writer.member("duration_ms", row.duration_ms);
    // A shell row's command as stored: redacted, and cut short when `command_cut`.
    writer.member("command", write.command);
    writer.member("command_cut", write.command_cut);
    writer.member("ts", row.ts).end_object();
}

// The paths text is embedded unparsed. It has to be one complete JSON value, since an empty or
// broken string would spoil the whole answer and not just this row.
void write_utterance(Writer& writer, const services::activity::ActivityUtterance& item) {
    const auto& utterance = item.utterance;
    writer.begin_object()
        .member("id", utterance.id)
        .member("source", db::queries::utterance_source_text(utterance.source))
        .member("class", db::queries::utterance_class_text(utterance.utterance_class))
        .member("span", utterance.span)
        .member("span_cut", utterance.span_cut);
    // Stored only after it was checked to be an array of strings.
    writer.key("paths").raw(utterance.paths_json);
    writer.member("ticket", utterance.task_id_at_call);
    writer.member("dismissed_reason", item.dismissed_reason);
    writer.member("ts", utterance.ts).end_object();
}

void write_trigger(Writer& writer, const db::queries::HookTrigger& trigger) {
    writer.begin_object().member("id", trigger.id).member("kind", trigger.kind);
    write_path(writer.key("path"), trigger.path);
    writer.member("blob_oid", trigger.blob_oid).member("detail", trigger.detail);
    writer.member("ticket", trigger.task_id_at_call);
    writer.member("notified", trigger.notified).member("ts", trigger.ts).end_object();
}

// Serves both the dismissed risks of one session and the project-wide notes list, so a change of
// members here shows in both answers.
void write_note(Writer& writer, const db::queries::RiskScanNoteRow& note) {
    writer.begin_object().member("id", note.id).member("session_id", note.session_id);
    writer.member("ticket", note.task_id_at_call);
    writer.member("reason", note.reason).member("span", note.span).member("ts", note.ts).end_object();
}

// Calls write once per item, in vector order, with the writer and the item. An empty vector still
// gives its key: no notes at all yields {"risk_notes":[]}.
template <typename T, typename Write>
void write_items(Writer& writer, std::string_view name, const std::vector<T>& items, Write write) {
    writer.key(name).begin_array();
    for (const T& item : items) write(writer, item);
    writer.end_array();
}

}  // namespace

std::string sessions_json(const std::vector<db::queries::ListedSession>& sessions) {
    Writer writer;
    writer.begin_object();
    // write_items passes two arguments while write_session needs three, so the lambda supplies the
    // ticket. The address stays valid because listed refers to an element of the caller's vector.
    write_items(writer, "sessions", sessions, [](Writer& w, const db::queries::ListedSession& listed) {
        write_session(w, listed.session, &listed.ticket);
    });
    writer.end_object();
    return writer.take();
}

std::string session_activity_json(const services::activity::SessionActivity& activity) {
    Writer writer;
    writer.begin_object();
    // No ticket is passed, so the session object in this answer lacks the "ticket" key that the
    // sessions list has.
    write_session(writer.key("session"), activity.session, nullptr);
    write_items(writer, "touches", activity.touches, write_touch);
    write_items(writer, "writes", activity.writes, write_ledger_row);
    write_items(writer, "utterances", activity.utterances, write_utterance);
    write_items(writer, "triggers", activity.triggers, write_trigger);
    write_items(writer, "dismissed_risks", activity.dismissed_risks, write_note);
    writer.key("dropped_hook_calls").value(activity.dropped_hook_calls);
    writer.end_object();
    return writer.take();
}

std::string risk_notes_json(const std::vector<db::queries::RiskScanNoteRow>& notes) {
    Writer writer;
    writer.begin_object();
    write_items(writer, "risk_notes", notes, write_note);
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::api::records

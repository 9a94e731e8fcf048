/*
 * Writes the agent-integration answers as JSON, with one write_json overload per record type. Each
 * overload appends one complete object to the caller's writer, so a record can stand alone or
 * follow a key inside another, as the detection and the issue do inside a list entry. Paths go
 * through the path helpers and not through plain text members, because they may not be valid
 * UTF-8.
 */
#include "api/records/agent_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const AgentInstallResult& result) {
    writer.begin_object().member("agent_id", result.agent_id);
    // The key is written as the argument is evaluated, before write_paths appends the array that
    // is its value.
    write_paths(writer.key("files_written"), result.files_written);
    writer.member("gitignore_updated", result.gitignore_updated);
    write_texts(writer.key("warnings"), result.warnings).end_object();
}

void write_json(util::json::Writer& writer, const AgentUninstallResult& result) {
    writer.begin_object().member("agent_id", result.agent_id);
    write_paths(writer.key("files_modified"), result.files_modified);
    writer.member("gitignore_cleaned", result.gitignore_cleaned);
    write_texts(writer.key("warnings"), result.warnings).end_object();
}

void write_json(util::json::Writer& writer, const AgentDetectionView& detection) {
    writer.begin_object().member("detected", detection.detected);
    write_paths(writer.key("detected_paths"), detection.detected_paths);
    writer.member("note", detection.note).end_object();
}

// The two optionals differ on the wire: with neither set, the object has "file":null and no
// "message" key.
void write_json(util::json::Writer& writer, const AgentIssueView& issue) {
    writer.begin_object().member("agent_id", issue.agent_id).member("kind", issue.kind);
    write_optional_path(writer.key("file"), issue.file);
    if (issue.message) writer.member("message", *issue.message);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const AgentListEntry& entry) {
    writer.begin_object().member("id", entry.id).member("name", entry.name);
    write_json(writer.key("detection"), entry.detection);
    writer.member("installed", entry.installed).key("resync_issue");
    // The key is already written above, so both branches must append a value; without the null,
    // the next key would follow a key.
    if (entry.resync_issue) {
        write_json(writer, *entry.resync_issue);
    } else {
        writer.null();
    }
    // The array is written for agents that are not installed too, where the list is empty and
    // gives [].
    writer.key("files").begin_array();
    for (const auto& file : entry.files) writer.value(file);
    writer.end_array().key("last_hook_at");
    // As with the issue above, the key is open at this point and needs either the stamp or null.
    if (entry.last_hook_at) {
        writer.value(*entry.last_hook_at);
    } else {
        writer.null();
    }
    writer.end_object();
}

void write_json(util::json::Writer& writer, const RecorderHookView& hook) {
    // The chain stops at the "file" key so that write_path can supply its value before the
    // remaining members.
    writer.begin_object().member("agent_id", hook.agent_id).member("agent_name", hook.agent_name).key("file");
    write_path(writer, hook.file);
    writer.member("purpose", hook.purpose);
    writer.member("event", hook.event);
    writer.member("matcher", hook.matcher);
    writer.member("command", hook.command);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const integrations::AgentAdapter& adapter) {
    writer.begin_object()
        .member("id", adapter.id)
        .member("name", adapter.name)
        .member("agent_name", adapter.agent_name)
        .member("max_context_tokens", adapter.max_context_tokens)
        .member("supports_structured_output", adapter.supports_structured_output)
        .member("multi_step_reliability", adapter.multi_step_reliability)
        .end_object();
}

// dry_run is only reported here and changes nothing about which members are written, so a preview
// and a real change can be read by the same client code.
void write_json(util::json::Writer& writer, const ArtifactPreview& preview) {
    writer.begin_object().member("dry_run", preview.dry_run).member("agent_id", preview.agent_id);
    write_path(writer.key("file_path"), preview.file_path);
    writer.member("format", preview.format).member("merged_content", preview.merged_content);
    write_texts(writer.key("warnings"), preview.warnings);
    writer.member("commit_viable", preview.commit_viable).member("best_effort", preview.best_effort);
    write_texts(writer.key("new_commands"), preview.new_commands).end_object();
}

void write_json(util::json::Writer& writer, const AdapterConfigView& view) {
    writer.begin_object().member("project_id", view.project_id).member("adapter_id", view.adapter_id);
    // The view holds an EmbeddedJson, so this is not the AgentAdapter overload above. The
    // adapter's members and their order were settled when the view was filled.
    write_json(writer.key("adapter"), view.adapter);
    writer.end_object();
}

}  // namespace kestrune::api::records

#include "api/records/agent_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const AgentInstallResult& result) {
    writer.begin_object().member("agent_id", result.agent_id);
    write_paths(writer.key("files_written"), result.files_written);
    writer.member("gitignore_updated", result.gitignore_updated);
    write_texts(writer.key("warnings"), result.warnings).end_object();
}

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
    write_json(writer.key("adapter"), view.adapter);
    writer.end_object();
}

}  // namespace kestrune::api::records

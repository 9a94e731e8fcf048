/*
 * Writes the answers of the context routes into a JSON writer the caller supplies. Larger records
 * delegate to smaller ones: the agent map opens a key, then calls the writer of the project map,
 * the suggested starts or the staleness for its value. Lists go through a generic helper that
 * picks the overload for the element type. Members come out in call order, so moving a statement
 * changes the answer's layout. Each overload closes the object it opens, which leaves the writer
 * ready for the next key.
 */
#include "api/records/context_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const ResolvedContext& context) {
    writer.begin_object();
    write_list(writer.key("rules"), context.rules);
    write_list(writer.key("specs"), context.specs);
    write_list(writer.key("standards"), context.standards);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const ProjectMapEntry& entry) {
    writer.begin_object()
        .member("id", entry.id)
        .member("name", entry.name)
        .member("kind", entry.kind)
        .member("scope_level", entry.scope_level);
    writer.member("summary", entry.summary);
    writer.member("approx_tokens", entry.approx_tokens).member("updated_at", entry.updated_at).end_object();
}

void write_json(util::json::Writer& writer, const ProjectMapGroup& group) {
    writer.begin_object()
        .member("kind", group.kind)
        .member("scope_level", group.scope_level)
        .member("count", group.count)
        .member("filter", group.filter)
        .end_object();
}

// The mode tells a client which key follows: a full map gives {"mode":"full","entries":[...]}, a
// grouped one {"mode":"grouped","groups":[...]}.
void write_json(util::json::Writer& writer, const ProjectMap& map) {
    writer.begin_object();
    if (const auto* full = std::get_if<ProjectMapFull>(&map)) {
        write_list(writer.member("mode", "full").key("entries"), full->entries);
    } else {
        // std::get throws when the variant holds another type, so a further map form would need
        // its own branch before this one.
        write_list(writer.member("mode", "grouped").key("groups"), std::get<ProjectMapGrouped>(map).groups);
    }
    writer.end_object();
}

void write_json(util::json::Writer& writer, const SuggestedStart& start) {
    writer.begin_object()
        .member("id", start.id)
        .member("graph", start.graph)
        .member("kind", start.kind)
        .member("name", start.name);
    writer.member("summary", start.summary);
    writer.member("score", start.score);
    writer.end_object();
}

namespace {
// Writes no braces, so both staleness forms share one member list and the longer one can add to it
// before closing.
void write_staleness_members(util::json::Writer& writer, const IndexStaleness& staleness) {
    writer.member("index_as_of", staleness.index_as_of);
    writer.member("index_age_days", staleness.index_age_days);
    writer.member("pending_changes", staleness.pending_changes).member("stale", staleness.stale);
    write_texts(writer.key("reasons"), staleness.reasons);
}
}  // namespace

void write_json(util::json::Writer& writer, const IndexStaleness& staleness) {
    writer.begin_object();
    write_staleness_members(writer, staleness);
    writer.end_object();
}

void write_json_with_warning(util::json::Writer& writer, const IndexStaleness& staleness,
                             const std::optional<std::string>& warning) {
    writer.begin_object();
    write_staleness_members(writer, staleness);
    // An absent warning is still written, as null, so the key is there either way.
    writer.member("warning", warning);
    writer.end_object();
}

void write_json(util::json::Writer& writer, const AgentMap& map) {
    writer.begin_object();
    write_json(writer.key("project_map"), map.project_map);
    write_list(writer.key("suggested_starts"), map.suggested_starts);
    // Uses the form without a warning, because here the warning belongs to the outer object,
    // beside the staleness rather than inside it.
    write_json(writer.key("staleness"), map.staleness);
    writer.member("warning", map.warning);
    writer.member("hidden_count", map.hidden_count).end_object();
}

}  // namespace kestrune::api::records

/*
 * Writes version events and snapshots as JSON text. Both event lists share open_event, which
 * leaves its object open so that each list can end it in its own way: one adds a last member, the
 * other closes at once. A member added there reaches both lists.
 */
#include "api/records/version_responses.hpp"

#include "api/records/response_values.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

namespace {

using util::json::Writer;

// Every member of the event; the caller closes the object.
void open_event(Writer& writer, const services::version::SpecEvent& event) {
    writer.begin_object()
        .member("id", event.id)
        .member("timestamp", event.timestamp)
        .member("entity_type", event.entity_type)
        .member("entity_id", event.entity_id)
        .member("event_type", event.event_type);
    writer.member("field_changed", event.field_changed);
    writer.member("old_value", event.old_value);
    writer.member("new_value", event.new_value);
    writer.member("actor", event.actor).member("actor_detail", event.actor_detail);
    writer.member("snapshot_id", event.snapshot_id);
    writer.member("op_id", event.op_id);
}

}  // namespace

void serialize_spec_snapshot(Writer& writer, const db::queries::SpecSnapshot& snapshot) {
    writer.begin_object()
        .member("id", snapshot.id)
        .member("timestamp", snapshot.timestamp)
        .member("project_state", snapshot.project_state)
        .member("trigger", snapshot.trigger);
    writer.member("label", snapshot.label);
    writer.end_object();
}

std::string spec_event_views_json(const std::vector<services::version::SpecEventView>& events) {
    // With no events the loop adds nothing, and the result is an empty array, [], rather than
    // null.
    Writer writer;
    writer.begin_array();
    for (const auto& view : events) {
        open_event(writer, view.event);
        // Has to come between open_event and end_object; written after the shared members, it is
        // the last one in the object.
        writer.member("verified", view.verified).end_object();
    }
    writer.end_array();
    return writer.take();
}

std::string spec_events_json(const std::vector<services::version::SpecEvent>& events) {
    Writer writer;
    writer.begin_array();
    for (const auto& event : events) {
        open_event(writer, event);
        writer.end_object();
    }
    writer.end_array();
    return writer.take();
}

std::string spec_snapshot_json(const db::queries::SpecSnapshot& snapshot) {
    Writer writer;
    // The serializer closes its own object, so the text can be taken right after it.
    serialize_spec_snapshot(writer, snapshot);
    return writer.take();
}

}  // namespace kestrune::api::records

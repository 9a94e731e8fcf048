/*
 * Builds a history page in one pass over a single Writer. For each item, std::visit picks the
 * ItemWriter overload for the variant's type, which writes the kind and passes the payload to
 * write_event or write_scan. Every helper closes the objects it opens, so the next member lands at
 * the right level.
 */
#include "api/records/history_responses.hpp"

#include "api/records/response_values.hpp"
#include "services/drift/drift_record_json.hpp"
#include "services/history/project_history_page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

namespace {

using util::json::Writer;

void write_event(Writer& writer, const services::history::HistoryEvent& event) {
    const auto& row = event.row;
    writer.begin_object()
        .member("id", row.id)
        .member("timestamp", row.timestamp)
        .member("entity_type", row.entity_type)
        .member("entity_id", row.entity_id)
        .member("event_type", row.event_type);
    writer.member("field_changed", row.field_changed);
    writer.member("old_value", row.old_value);
    writer.member("new_value", row.new_value);
    writer.member("actor", row.actor).member("actor_detail", row.actor_detail);
    writer.member("snapshot_id", row.snapshot_id);
    writer.member("op_id", row.op_id);
    // `verified` belongs to the event, not to its stored row, unlike the members above.
    writer.member("verified", event.verified).end_object();
}

void write_scan(Writer& writer, const services::history::HistoryScan& scan) {
    writer.begin_object().member("id", scan.ref.id).member("generated_at", scan.ref.time);
    writer.member("source", scan.ref.source);
    writer.member("severity", scan.severity);
    writer.key("counts")
        .begin_object()
        .member("high", scan.counts.high)
        .member("medium", scan.counts.medium)
        .member("low", scan.counts.low)
        .end_object();
    // This call writes a member, so it must come after `counts` is closed and before the scan
    // object ends.
    services::drift::serialize_drift_entries_field(writer, scan.entries);
    writer.end_object();
}

// One overload per kind of item; std::visit will not compile if the variant holds a type that
// neither accepts.
struct ItemWriter {
    Writer& writer;
    void operator()(const services::history::HistoryEvent& event) const {
        writer.member("kind", "event").key("event");
        write_event(writer, event);
    }
    void operator()(const services::history::HistoryScan& scan) const {
        // The kind and the payload key differ here: "drift_scan" goes with "scan", while an event
        // uses "event" for both.
        writer.member("kind", "drift_scan").key("scan");
        write_scan(writer, scan);
    }
};

}  // namespace

std::string history_page_json(const services::history::HistoryPage& page) {
    Writer writer;
    writer.begin_object().key("items").begin_array();
    for (const auto& item : page.items) {
        writer.begin_object();
        std::visit(ItemWriter{writer}, item);
        writer.end_object();
    }
    // The array must be closed first so that the two members below belong to the page. A page with
    // no items still gives "items":[] followed by both.
    writer.end_array();
    writer.member("next_cursor", page.next_cursor);
    writer.member("last_scanned_at", page.last_scanned_at);
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::api::records

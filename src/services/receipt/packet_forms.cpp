/*
 * Turns claims and packets into JSON text, driving one util::json::Writer per document from the
 * outer object to take(). Both packet serializers start with open_packet, which leaves the root
 * object open for them to add their own members and close. The helpers write into the container
 * their caller has open, so every begin needs its matching end, and the order of calls is the
 * order of the members in the text.
 */
#include "services/receipt/packet_forms.hpp"

#include "util/json/writer.hpp"

namespace kestrune::services::receipt {

namespace {

// Needs an object open in the writer, because it starts with a key.
void write_strings(util::json::Writer& writer, std::string_view name, const std::vector<std::string>& items) {
    writer.key(name).begin_array();
    for (const auto& item : items) writer.value(item);
    writer.end_array();
}

// The members both packets open with.
void open_packet(util::json::Writer& writer, const std::string& turn_id, const std::string& receipt_id,
                 const TicketEntry& ticket) {
    writer.begin_object();
    writer.member("turn_id", turn_id).member("receipt_id", receipt_id);
    serialize_ticket_entry(writer, ticket);
}

}  // namespace

std::string serialize_claims(const Claims& claims) {
    util::json::Writer writer;
    writer.begin_object();
    write_strings(writer, "files_touched", claims.files_touched);
    write_strings(writer, "out_of_scope", claims.out_of_scope);
    writer.key("acceptance_evidence").begin_array();
    for (const auto& item : claims.acceptance_evidence)
        writer.begin_object().member("criterion", item.criterion).member("evidence", item.evidence).end_object();
    writer.end_array();
    // Absent notes leave the key out, while notes that are present but empty are written as an
    // empty string.
    if (claims.notes) writer.member("notes", *claims.notes);
    writer.end_object();
    return writer.take();
}

void serialize_ticket_entry(util::json::Writer& writer, const TicketEntry& ticket) {
    writer.key("ticket").begin_object();
    writer.member("name", ticket.name)
        .member("spec", ticket.spec)
        .member("acceptance_criteria", ticket.acceptance_criteria)
        .member("constraints", ticket.constraints);
    writer.end_object();
}

void serialize_packet_change(util::json::Writer& writer, const PacketChange& change) {
    writer.begin_object();
    writer.member("path", change.path).member("status", change.status);
    // Without commit data the object ends after path and status.
    if (change.change) {
        writer.key("change").begin_object();
        writer.member("commit_message", change.change->commit_message);
        writer.key("diff");
        // The key is already written here, so both branches have to supply a value.
        if (change.change->diff.empty()) writer.null();
        else writer.value(change.change->diff);
        writer.end_object();
    }
    writer.end_object();
}

std::string serialize_zerk_packet(const ZerkPacket& packet) {
    util::json::Writer writer;
    open_packet(writer, packet.turn_id, packet.receipt_id, packet.ticket);
    write_strings(writer, "commits", packet.commits);
    writer.key("unexplained").begin_array();
    for (const auto& change : packet.unexplained) serialize_packet_change(writer, change);
    writer.end_array();
    writer.key("criteria").begin_object();
    // std::map iterates in key order, so equal criteria give the same text whatever order they
    // were inserted in.
    for (const auto& [key, text] : packet.criteria) writer.member(key, text);
    writer.end_object();
    writer.end_object();
    return writer.take();
}

std::string serialize_shadow_packet(const ShadowPacket& packet) {
    util::json::Writer writer;
    open_packet(writer, packet.turn_id, packet.receipt_id, packet.ticket);
    write_strings(writer, "intents", packet.intents);
    write_strings(writer, "commits", packet.commits);
    writer.key("touched").begin_array();
    for (const auto& touched : packet.touched) {
        writer.begin_object().member("path", touched.path).key("explained_by");
        // Just an absent value becomes null; an explanation that is present but empty stays a
        // string, unlike an empty diff in serialize_packet_change.
        if (touched.explained_by) writer.value(*touched.explained_by);
        else writer.null();
        writer.end_object();
    }
    writer.end_array();
    write_strings(writer, "facts", packet.facts);
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::services::receipt

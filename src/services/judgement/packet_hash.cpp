#include "services/judgement/packet_hash.hpp"

#include "logging/log.hpp"
#include "services/judgement/packet.hpp"
#include "util/json/writer.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::judgement {

namespace {
constexpr std::string_view kCanonicalOpening = "{\"turn_id\":\"\",\"receipt_id\":\"\"";
}

std::string canonical_packet_json(const receipt::ZerkPacket& packet) {
    // The JSON form opens with the two per-send members; everything after them is the same in the
    // canonical text, so the form is written once and its opening replaced rather than the packet
    // (a few hundred kilobytes) copied.
    std::string form = receipt::serialize_zerk_packet(packet);
    std::string opening = "{\"turn_id\":";
    util::json::append_quoted(opening, packet.turn_id);
    opening += ",\"receipt_id\":";
    util::json::append_quoted(opening, packet.receipt_id);
    if (!form.starts_with(opening)) {
        // Not the layout the splice relies on: write an emptied copy instead.
        receipt::ZerkPacket emptied = packet;
        emptied.turn_id.clear();
        emptied.receipt_id.clear();
        return receipt::serialize_zerk_packet(emptied);
    }
    form.replace(0, opening.size(), kCanonicalOpening);
    return form;
}

std::optional<std::string> compute_packet_hash(const receipt::ZerkPacket& packet) {
    std::string hash = util::sha256_hex(canonical_packet_json(packet));
    if (hash.empty()) {
        logging::warn(kPacketLogTarget, "zerk packet not hashed; it will be sent", {{"error", "sha-256 failed"}});
        return std::nullopt;
    }
    return hash;
}

std::vector<std::string> packet_diffed_paths(const receipt::ZerkPacket& packet) {
    std::vector<std::string> paths;
    const std::size_t looked_at = std::min(packet.unexplained.size(), kMaxDiffedEntries);
    for (std::size_t i = 0; i < looked_at; ++i) {
        const auto& entry = packet.unexplained[i];
        if (entry.change && !entry.change->diff.empty()) paths.push_back(entry.path);
    }
    return paths;
}

std::optional<std::string> packet_criteria_text_json(const receipt::ZerkPacket& packet) {
    if (packet.criteria.empty()) return std::nullopt;
    util::json::Writer writer;
    writer.begin_object();
    for (const auto& [key, text] : packet.criteria) writer.member(key, text);
    writer.end_object();
    return writer.take();
}

std::string packet_diffed_paths_json(const receipt::ZerkPacket& packet) {
    util::json::Writer writer;
    writer.begin_array();
    for (const std::string& path : packet_diffed_paths(packet)) writer.value(path);
    writer.end_array();
    return writer.take();
}

}  // namespace kestrune::services::judgement

// The identity of a judgement packet: the SHA-256 of its canonical text, the JSON form written
// with `turn_id` and `receipt_id` emptied, so two packets share a hash exactly when everything the
// judge is shown besides those two per-send members is byte-identical. The same canonical text is
// the body the packet store keeps under the hash. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/receipt/packet_forms.hpp"

namespace kestrune::services::judgement {

inline constexpr std::string_view kPacketLogTarget = "kestrune_lib::services::receipt::zerk::packet";

// The JSON form of a copy of `packet` whose `turn_id` and `receipt_id` are empty.
std::string canonical_packet_json(const receipt::ZerkPacket& packet);

// 64 lower-case hex digits of the SHA-256 of the canonical text; none (with the warning "zerk
// packet not hashed; it will be sent") when it could not be computed.
std::optional<std::string> compute_packet_hash(const receipt::ZerkPacket& packet);

// Paths, in packet order, of those of the first 40 entries whose change carries a non-empty diff.
std::vector<std::string> packet_diffed_paths(const receipt::ZerkPacket& packet);

// What a check keeps of the packet it was judged on: the criteria as a JSON object (none without
// criteria) and the diffed paths as a JSON array.
std::optional<std::string> packet_criteria_text_json(const receipt::ZerkPacket& packet);
std::string packet_diffed_paths_json(const receipt::ZerkPacket& packet);

}  // namespace kestrune::services::judgement

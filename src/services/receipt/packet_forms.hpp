// The fixed JSON forms that leave the receipt machinery: the agent's claims of a task report (the
// claims text a receipt reads and stores as given), the judgement packet sent for a receipt, the
// shadow packet, and the "ticket" member both packets share.
//
// Compact UTF-8, members in the declared order; every list is written even when empty; the only
// member ever left out is the claims' "notes" when there are none. No writer fails.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::services::receipt {

struct AcceptanceEvidence {
    std::string criterion;
    std::string evidence;
    bool operator==(const AcceptanceEvidence&) const = default;
};

// The claims block of a task report, as validated by the task reports.
struct Claims {
    std::vector<std::string> files_touched;
    std::vector<std::string> out_of_scope;
    std::vector<AcceptanceEvidence> acceptance_evidence;
    std::optional<std::string> notes;
    bool operator==(const Claims&) const = default;
};

struct TicketEntry {
    std::string name;
    std::string spec;
    std::string acceptance_criteria;
    std::string constraints;
};

// One changed file of a judgement packet; `change` only when the change carries commit data.
struct PacketChange {
    struct Commit {
        std::string commit_message;
        std::string diff;  // written as null when empty
    };
    std::string path;
    std::string status;
    std::optional<Commit> change;
};

struct ZerkPacket {
    std::string turn_id;
    std::string receipt_id;
    TicketEntry ticket;
    std::vector<std::string> commits;
    std::vector<PacketChange> unexplained;
    std::map<std::string, std::string> criteria;  // key -> criterion text, written in key byte order
    std::uint64_t files_withheld = 0;             // paths upload hygiene kept back; never written
};

struct ShadowTouched {
    std::string path;
    std::optional<std::string> explained_by;  // null when nothing explains the path
};

struct ShadowPacket {
    std::string turn_id;
    std::string receipt_id;
    TicketEntry ticket;
    std::vector<std::string> intents;
    std::vector<std::string> commits;
    std::vector<ShadowTouched> touched;
    std::vector<std::string> facts;
};

std::string serialize_claims(const Claims& claims);
std::string serialize_zerk_packet(const ZerkPacket& packet);
std::string serialize_shadow_packet(const ShadowPacket& packet);

// Writes the member "ticket" with its object into the object open in `writer`.
void serialize_ticket_entry(util::json::Writer& writer, const TicketEntry& ticket);
// Writes one changed file into the array open in `writer`.
void serialize_packet_change(util::json::Writer& writer, const PacketChange& change);

}  // namespace kestrune::services::receipt

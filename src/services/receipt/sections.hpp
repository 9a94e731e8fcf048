// The sections of a receipt: the ticket's touched files sorted into this ticket's own, other
// tickets', the unverified ones and a version-control count, with a label and a grade per file of
// this ticket. Stored as `ticket_receipt.sections_json`; everything that reads a receipt's sections
// goes through `parse_sections`. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::util::json {
class Parser;
struct ReadFailure;
}  // namespace kestrune::util::json

namespace kestrune::services::receipt {

struct Grade {
    std::string grade;
    bool hub = false;
    bool operator==(const Grade&) const = default;
};

// A path placed outside this ticket, with the ticket that owns it when one does.
struct OtherEntry {
    std::string path;
    std::optional<std::string> ticket;
    bool operator==(const OtherEntry&) const = default;
};

// The six label texts a path of this ticket can carry.
inline constexpr std::string_view kLabelTicketNamed = "ticket_named";
inline constexpr std::string_view kLabelPromptNamed = "prompt_named";
inline constexpr std::string_view kLabelAgentNarrated = "agent_narrated";
inline constexpr std::string_view kLabelAgentAttested = "agent_attested";
inline constexpr std::string_view kLabelUntouched = "untouched";
inline constexpr std::string_view kLabelUnnarrated = "unnarrated";

struct Sections {
    std::vector<std::string> this_ticket;
    std::uint64_t vcs_count = 0;
    std::vector<OtherEntry> other;
    std::vector<std::string> unverified;
    std::map<std::string, std::string> labels;  // keys in byte order
    std::map<std::string, Grade> grades;        // graded paths only
    bool operator==(const Sections&) const = default;
};

// The compact written form: "this_ticket", "vcs_count", "other", "unverified" always; "labels" and
// "grades" only when not empty; a grade's "hub" only when true.
std::string serialize_sections(const Sections& sections);

// Reads the written form back (also the six values as one positional array). Refusals carry the
// JSON reader's message and position: "duplicate field `this_ticket`", "missing field `grade`",
// invalid types and lengths. Members of any other name are ignored.
Result<Sections> parse_sections(std::string_view text);

// The readers of the `other` and `grades` members, with the parser at the member's value; shared
// with the policy's readers of the same members.
std::expected<std::vector<OtherEntry>, util::json::ReadFailure> parse_other_section(util::json::Parser& parser,
                                                                                    const std::string& path);
std::expected<std::map<std::string, Grade>, util::json::ReadFailure> parse_grades(util::json::Parser& parser,
                                                                                  const std::string& path);

}  // namespace kestrune::services::receipt

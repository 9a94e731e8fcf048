// The records nested in a task-report body: the agent's own claims about the task, with their
// evidence per acceptance criterion, and the report's certificate.
//
// The claims are the agent's word on exactly what it did, so `Claims` and `AcceptanceEvidence`
// refuse members they do not know rather than dropping something the agent meant to say; the
// certificate skips them. Nothing here bounds a list or a text or checks what a text says: the
// task-report operation checks which sections must be filled and which answers are allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct AcceptanceEvidence {
    static constexpr std::string_view kRecordName = "AcceptanceEvidence";
    std::string criterion;
    std::string evidence;
    static util::json::RecordRead<AcceptanceEvidence> read_json(util::json::Parser& parser, const std::string& path);
};

struct Claims {
    static constexpr std::string_view kRecordName = "Claims";
    std::vector<std::string> files_touched;
    std::vector<std::string> out_of_scope;
    std::vector<AcceptanceEvidence> acceptance_evidence;
    std::optional<std::string> notes;  // defaulted: may also be left off the end of the array form
    static util::json::RecordRead<Claims> read_json(util::json::Parser& parser, const std::string& path);
};

struct CertificateInput {
    static constexpr std::string_view kRecordName = "CertificateInput";
    std::string definitions;
    std::string premises;
    std::string analysis;
    std::optional<std::string> edge_cases;  // absent or null: none; the array form still needs its element
    std::string counterexample;
    std::string formal_conclusion;
    std::string answer;
    static util::json::RecordRead<CertificateInput> read_json(util::json::Parser& parser, const std::string& path);
};

// Null gives none: a report without claims.
util::json::RecordRead<std::optional<Claims>> deserialize_claims(util::json::Parser& parser, const std::string& path);
// The evidence list; null is refused like any value that is not an array.
util::json::RecordRead<std::vector<AcceptanceEvidence>> deserialize_acceptance_evidence(util::json::Parser& parser,
                                                                                        const std::string& path);
// One certificate; null is refused.
util::json::RecordRead<CertificateInput> deserialize_certificate_input(util::json::Parser& parser,
                                                                       const std::string& path);

}  // namespace kestrune::api::records

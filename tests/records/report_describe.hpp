// A task-report body in one line, for tables of accepted bodies.
#pragma once

#include <string>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "api/records/report_bodies.hpp"
#include "records/body_cases.hpp"

namespace kestrune::api::records::testing {

// An absent edge_cases prints as none and keeps its place, so the tests' certificate gives
// (d|p|a|none|c|f|y).
inline std::string describe(const CertificateInput& c) {
    return fmt::format("({}|{}|{}|{}|{}|{}|{})", c.definitions, c.premises, c.analysis, shown(c.edge_cases),
                       c.counterexample, c.formal_conclusion, c.answer);
}

inline std::string describe(const std::optional<Claims>& claims) {
    if (!claims) return "none";
    // Pairs need their own format, so they are strung together without commas: a:b and c:d give
    // [(a:b)(c:d)].
    std::string evidence;
    for (const auto& e : claims->acceptance_evidence) evidence += fmt::format("({}:{})", e.criterion, e.evidence);
    return fmt::format("([{}]|[{}]|[{}]|{})", fmt::join(claims->files_touched, ","), fmt::join(claims->out_of_scope, ","),
                       evidence, shown(claims->notes));
}

// The overloads it calls must stay declared above it, since this is no template and lookup finds
// earlier names.
inline std::string describe(const CreateReportBody& body) {
    return fmt::format("cert={} hint={} claims={}", describe(body.certificate), shown(body.agent_session_hint),
                       describe(body.claims));
}

}  // namespace kestrune::api::records::testing

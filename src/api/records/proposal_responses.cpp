#include "api/records/proposal_responses.hpp"

namespace kestrune::api::records {

void write_json(util::json::Writer& writer, const EnforcementProposal& proposal) {
    writer.begin_object()
        .member("id", proposal.id)
        .member("project_id", proposal.project_id)
        .member("target_kind", proposal.target_kind)
        .member("target_ref", proposal.target_ref)
        .member("payload", proposal.payload)
        .member("enforceable", proposal.enforceable)
        .member("reason", proposal.reason)
        .member("status", proposal.status)
        .member("source", proposal.source)
        .member("created_at", proposal.created_at)
        .member("item_text", proposal.item_text)
        .end_object();
}

void write_json(util::json::Writer& writer, const std::vector<EnforcementProposal>& proposals) {
    write_list(writer, proposals);
}

}  // namespace kestrune::api::records

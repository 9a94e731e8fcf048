/*
 * Reads the one-member body that settles a conflict; a missing or non-text action ends in the
 * reader's error, while an unknown action word passes through.
 */
#include "api/records/conflict_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<ResolveConflictRequest> ResolveConflictRequest::read_json(Parser& parser, const std::string& path) {
    ResolveConflictRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("action", Presence::Required, body.action, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records

/*
 * Reads the shared body of hook install and uninstall into a local record, returned only if the
 * read succeeds.
 */
#include "api/records/hook_install_bodies.hpp"

namespace kestrune::api::records::hooks {

using namespace util::json;

RecordRead<InstallRequest> InstallRequest::read_json(Parser& parser, const std::string& path) {
    InstallRequest body;
    // `approved_commands` is last because it alone may be missing, which lets an array end after
    // the agent id.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("agent_id", Presence::Required, body.agent_id, read_text),
        bind_member("approved_commands", Presence::Defaulted, body.approved_commands, read_text_list),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records::hooks

/*
 * Reads the verdict request by binding its members to the fields of the record that read_record_as
 * supplies: the verdict must be present, the note may be missing.
 */
#include "api/records/verdict_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<VerdictBody> VerdictBody::read_json(Parser& parser, const std::string& path) {
    return read_record_as<VerdictBody>(parser, path, [](VerdictBody& r) {
        return std::vector<MemberRule>{bind_member("verdict", Presence::Required, r.verdict, read_text),
                                       bind_optional("note", r.note, read_text)};
    });
}

}  // namespace kestrune::api::records

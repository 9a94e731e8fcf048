/*
 * Reads the nested parts of a task report. Each record reader binds its rules to a local record
 * and lets `read_into` fill and return it. The free functions wrap those readers for use as the
 * value reader of a member, as `Claims` does with its evidence list. Strictness is chosen per
 * record by the last argument.
 */
#include "api/records/task_report_nested.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<AcceptanceEvidence> AcceptanceEvidence::read_json(Parser& parser, const std::string& path) {
    AcceptanceEvidence entry;
    return read_into(entry, parser, path,
                     {bind_member("criterion", Presence::Required, entry.criterion, read_text),
                      bind_member("evidence", Presence::Required, entry.evidence, read_text)},
                     UnknownMembers::Refuse);
}

// The three lists must be present but may be empty: [["a.cpp"],[],[]] gives one touched file, two
// empty lists and no notes. `notes` can be left off only because it is defaulted and last.
RecordRead<Claims> Claims::read_json(Parser& parser, const std::string& path) {
    Claims claims;
    return read_into(claims, parser, path,
                     {bind_member("files_touched", Presence::Required, claims.files_touched, read_text_list),
                      bind_member("out_of_scope", Presence::Required, claims.out_of_scope, read_text_list),
                      bind_member("acceptance_evidence", Presence::Required, claims.acceptance_evidence,
                                  deserialize_acceptance_evidence),
                      bind_optional("notes", claims.notes, read_text, Presence::Defaulted)},
                     UnknownMembers::Refuse);
}

RecordRead<CertificateInput> CertificateInput::read_json(Parser& parser, const std::string& path) {
    CertificateInput certificate;
    // No refusal is passed, so unknown members are skipped. `edge_cases` sits fourth of seven in
    // the array form; null there keeps the three texts after it in their places.
    return read_into(certificate, parser, path,
                     {bind_member("definitions", Presence::Required, certificate.definitions, read_text),
                      bind_member("premises", Presence::Required, certificate.premises, read_text),
                      bind_member("analysis", Presence::Required, certificate.analysis, read_text),
                      bind_optional("edge_cases", certificate.edge_cases, read_text),
                      bind_member("counterexample", Presence::Required, certificate.counterexample, read_text),
                      bind_member("formal_conclusion", Presence::Required, certificate.formal_conclusion, read_text),
                      bind_member("answer", Presence::Required, certificate.answer, read_text)});
}

// Null is settled here, before `Claims::read_json` runs; an object with a missing list is still an
// error, not an absence of claims.
RecordRead<std::optional<Claims>> deserialize_claims(Parser& parser, const std::string& path) {
    return read_or_none<Claims>(parser, path, Claims::read_json);
}

RecordRead<std::vector<AcceptanceEvidence>> deserialize_acceptance_evidence(Parser& parser, const std::string& path) {
    return read_list<AcceptanceEvidence>(parser, path, AcceptanceEvidence::read_json);
}

RecordRead<CertificateInput> deserialize_certificate_input(Parser& parser, const std::string& path) {
    return CertificateInput::read_json(parser, path);
}

}  // namespace kestrune::api::records

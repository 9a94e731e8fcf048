// The claims and the certificate, read where they occur: inside a task-report body.
#include "api/records/task_report_nested.hpp"

#include <gtest/gtest.h>

#include "api/records/report_bodies.hpp"
#include "records/body_cases.hpp"
#include "records/report_describe.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;
// Named here so that another file's `describe` in this namespace, batched with this one, does not hide it.
using testing::describe;

// The refusal tests count columns through this text. It is 126 characters long; with the 15 of
// `{"certificate":` before it and the 10 of `,"claims":` after it, a claims value starts at column
// 152. Making it longer or shorter moves the columns expected in the claims refusals.
constexpr std::string_view kNestedCertificate =
    R"({"definitions":"d","premises":"p","analysis":"a","edge_cases":"e","counterexample":"c","formal_conclusion":"f","answer":"yes"})";

// `claims` is pasted in as raw JSON, so a caller can pass an object, an array, null or a quoted
// string. The doubled braces are how fmt writes one literal brace.
std::string with_claims(std::string_view claims) {
    return fmt::format(R"({{"certificate":{},"claims":{}}})", kNestedCertificate, claims);
}
// Leaves `claims` out, so a body that reads also covers the absent member. The certificate value
// starts at column 16, which is why a `null` there is refused at column 19.
std::string with_certificate(std::string_view certificate) {
    return fmt::format(R"({{"certificate":{}}})", certificate);
}

// Each body goes through the reader of the whole CreateReportBody and is compared as the single
// line that `describe` makes of it. In that line an optional text is quoted when present and a
// bare `none` when missing, which keeps an empty note (`""`) apart from a null one.
TEST(TaskReportNested, ReadsClaimsAndCertificateForms) {
    // Only the edge cases are quoted here, because they are the optional section; the six required
    // ones are printed bare.
    const std::string full_certificate = "(d|p|a|\"e\"|c|f|yes)";
    const struct {
        std::string body;
        std::string read;
    } cases[] = {
        {with_claims("null"), "cert=" + full_certificate + " hint=none claims=none"},
        {with_claims(R"({"files_touched":["a.rs","b.rs"],"out_of_scope":["docs"],"acceptance_evidence":[{"criterion":"c1","evidence":"e1"},["c2","e2"]]})"),
         "cert=" + full_certificate + " hint=none claims=([a.rs,b.rs]|[docs]|[(c1:e1)(c2:e2)]|none)"},
        {with_claims(R"({"notes":null,"acceptance_evidence":[],"out_of_scope":[],"files_touched":[]})"),
         "cert=" + full_certificate + " hint=none claims=([]|[]|[]|none)"},
        {with_claims(R"({"files_touched":[""],"out_of_scope":[],"acceptance_evidence":[{"evidence":"","criterion":""}],"notes":""})"),
         "cert=" + full_certificate + " hint=none claims=([]|[]|[(:)]|\"\")"},
        // The array form may end before the defaulted notes.
        {with_claims(R"([["x"],[],[]])"), "cert=" + full_certificate + " hint=none claims=([x]|[]|[]|none)"},
        {with_claims(R"([["x"],[],[],"n"])"), "cert=" + full_certificate + " hint=none claims=([x]|[]|[]|\"n\")"},
        // The certificate skips what it does not know; its edge cases are optional; any text is a section.
        {with_certificate(R"({"extra":{"deep":[1]},"Answer":1,"definitions":"","premises":"","analysis":"","counterexample":"","formal_conclusion":"","answer":""})"),
         "cert=(|||none|||) hint=none claims=none"},
        {with_certificate(R"({"definitions":"d","premises":"p","analysis":"a","edge_cases":null,"counterexample":"c","formal_conclusion":"f","answer":"no"})"),
         "cert=(d|p|a|none|c|f|no) hint=none claims=none"},
        {with_certificate(R"(["d","p","a",null,"c","f","maybe"])"), "cert=(d|p|a|none|c|f|maybe) hint=none claims=none"},
    };
    for (const auto& c : cases) {
        auto read = read_json_body<CreateReportBody>(c.body);
        // This has to stop the test on failure, since the next line dereferences the result. The
        // error text is evaluated only when the check fails.
        ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().text;
        EXPECT_EQ(describe(*read), c.read) << c.body;
    }
}

// Unlike the certificate, claims refuse a member they do not know. The message opens with the path
// to the value, and the column is where reading stopped: the end of the key for an unknown or
// duplicate member, the closing brace for a missing one. For example `{"files_touched":[],"extra"`
// is 27 characters, and 151 + 27 gives column 178.
TEST(TaskReportNested, ClaimsRefuseUnknownMembersAndWrongShapes) {
    // Names are matched with their case, so `Notes` counts as unknown. In the array form, two
    // elements are too few and give a shape error at the closing bracket, while a fifth element is
    // a syntax error at its first character.
    const Refusal cases[] = {
        {with_claims("{}"), shape("claims: missing field `files_touched` at line 1 column 153")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[]})"),
         shape("claims: missing field `acceptance_evidence` at line 1 column 189")},
        {with_claims(R"({"notes":null,"notes":"n"})"), shape("claims: duplicate field `notes` at line 1 column 172")},
        {with_claims(R"({"files_touched":[],"extra":1})"),
         shape("claims.extra: unknown field `extra`, expected one of `files_touched`, `out_of_scope`, "
               "`acceptance_evidence`, `notes` at line 1 column 178")},
        {with_claims(R"({"Notes":null})"),
         shape("claims.Notes: unknown field `Notes`, expected one of `files_touched`, `out_of_scope`, "
               "`acceptance_evidence`, `notes` at line 1 column 159")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[{"criterion":"c","evidence":"e","note":"n"}]})"),
         shape("claims.acceptance_evidence[0].note: unknown field `note`, expected `criterion` or `evidence` at line 1 "
               "column 250")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[["c","e"],{"criterion":5,"evidence":"e"}]})"),
         shape("claims.acceptance_evidence[1].criterion: invalid type: integer `5`, expected a string at line 1 "
               "column 236")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[["c","e"],{"criterion":"c"}]})"),
         shape("claims.acceptance_evidence[1]: missing field `evidence` at line 1 column 239")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":[["c"]]})"),
         shape("claims.acceptance_evidence[0]: invalid length 1, expected struct AcceptanceEvidence with 2 elements at "
               "line 1 column 217")},
        {with_claims(R"({"files_touched":[],"out_of_scope":[],"acceptance_evidence":null})"),
         shape("claims.acceptance_evidence: invalid type: null, expected a sequence at line 1 column 215")},
        {with_claims(R"({"files_touched":["a",7]})"),
         shape("claims.files_touched[1]: invalid type: integer `7`, expected a string at line 1 column 174")},
        {with_claims(R"([[],[]])"), shape("claims: invalid length 2, expected struct Claims with 4 elements at line 1 column 158")},
        {with_claims(R"([[],[],[],null,1])"), syntax("claims: trailing characters at line 1 column 167")},
        {with_claims(R"("none")"), shape("claims: invalid type: string \"none\", expected struct Claims at line 1 column 157")},
    };
    // A failed comparison does not end the loop, so one run shows all the cases that differ.
    for (const auto& c : cases) EXPECT_EQ(refusal_of<CreateReportBody>(c.body), c.answer) << c.body;
}

// The array form has no way to leave out the edge cases: six elements are refused whether the list
// stops early or skips the fourth place, because positions are not shifted to fit. In the object
// form they may be absent, so the body lacking both `edge_cases` and `counterexample` is refused
// for the latter.
TEST(TaskReportNested, CertificateRefusals) {
    // A wrong type is reported at the end of the value: `{"answer":true` is 14 characters, and 15
    // + 14 gives column 29.
    const Refusal cases[] = {
        {with_certificate("null"), shape("certificate: invalid type: null, expected struct CertificateInput at line 1 column 19")},
        {with_certificate(R"(["d","p","a","e","c","f"])"),
         shape("certificate: invalid length 6, expected struct CertificateInput with 7 elements at line 1 column 40")},
        {with_certificate(R"(["d","p","a","c","f","y"])"),
         shape("certificate: invalid length 6, expected struct CertificateInput with 7 elements at line 1 column 40")},
        {with_certificate(R"({"definitions":"d"})"), shape("certificate: missing field `premises` at line 1 column 34")},
        {with_certificate(R"({"definitions":"d","premises":"p","analysis":"a","formal_conclusion":"f","answer":"y"})"),
         shape("certificate: missing field `counterexample` at line 1 column 101")},
        {with_certificate(R"({"answer":true})"),
         shape("certificate.answer: invalid type: boolean `true`, expected a string at line 1 column 29")},
        {with_certificate(R"({"definitions":"d","definitions":"d"})"),
         shape("certificate: duplicate field `definitions` at line 1 column 47")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<CreateReportBody>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records

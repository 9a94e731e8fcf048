/*
 * Reads whole report bodies and compares each result as one line of text from describe, or its
 * refusal with the exact answer. The bodies are built around one shared certificate, so the cases
 * vary in the members beside it and in object or array form.
 */
#include "api/records/report_bodies.hpp"

#include <gtest/gtest.h>

#include "records/body_cases.hpp"
#include "records/report_describe.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

// The refusal columns count on its 107 characters: a bracket, the certificate and ",null]" end at
// column 114. It leaves out edge_cases, which the reader accepts.
constexpr std::string_view kCertificate =
    R"({"definitions":"d","premises":"p","analysis":"a","counterexample":"c","formal_conclusion":"f","answer":"y"})";
constexpr std::string_view kRead = "(d|p|a|none|c|f|y)";

TEST(ReportBodies, ReadsTopLevelForms) {
    // In the fourth body claims is itself an array, of three empty lists; notes, left off, reads
    // as none.
    const std::string certificate(kCertificate);
    const struct {
        std::string body;
        std::string read;
    } cases[] = {
        {R"({"certificate":)" + certificate + "}", fmt::format("cert={} hint=none claims=none", kRead)},
        // Unknown members are skipped at this level, a key in other letter case among them.
        {R"({"Claims":{"x":1},"extra":[1,{"a":null}],"agent_session_hint":" s ","certificate":)" + certificate + "}",
         fmt::format("cert={} hint=\" s \" claims=none", kRead)},
        {R"({"agent_session_hint":null,"claims":null,"certificate":)" + certificate + "}",
         fmt::format("cert={} hint=none claims=none", kRead)},
        {"[" + certificate + R"(,"h",[[],[],[]]])", fmt::format("cert={} hint=\"h\" claims=([]|[]|[]|none)", kRead)},
        {"[" + certificate + ",null,null]", fmt::format("cert={} hint=none claims=none", kRead)},
    };
    for (const auto& c : cases) {
        auto read = read_json_body<CreateReportBody>(c.body);
        ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().text;
        EXPECT_EQ(describe(*read), c.read) << c.body;
    }
}

TEST(ReportBodies, TopLevelRefusals) {
    const std::string certificate(kCertificate);
    // The top-level array needs its three elements even where null would do, so two are refused at
    // column 114, while a fourth is a syntax error at 120. The wrong hint is refused before the
    // certificate behind it is reached.
    const Refusal cases[] = {
        {R"({"claims":null})", shape("missing field `certificate` at line 1 column 15")},
        {R"({"agent_session_hint":1,"certificate":)" + certificate + "}",
         shape("agent_session_hint: invalid type: integer `1`, expected a string at line 1 column 23")},
        {"[" + certificate + ",null]", shape("invalid length 2, expected struct CreateReportBody with 3 elements at line 1 column 114")},
        {"[" + certificate + ",null,null,null]", syntax("trailing characters at line 1 column 120")},
        {R"("report")", shape("invalid type: string \"report\", expected struct CreateReportBody at line 1 column 8")},
        {"", syntax("EOF while parsing a value at line 1 column 0")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<CreateReportBody>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records

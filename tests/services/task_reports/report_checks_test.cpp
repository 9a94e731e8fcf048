// The checks an agent's report passes before anything is stored: the certificate's required
// sections and exact answers, the claims' counts, lengths, characters and stored forms, and the
// reserved receipt hint however it is spaced, cased or padded with invisible characters.
#include "services/task_reports/report_checks.hpp"

#include <gtest/gtest.h>

namespace kestrune::services::task_reports {
namespace {

// A certificate that passes as it stands, without edge cases, which shows that this section is
// optional. Tests change one field at a time, so a refusal can be traced to that field.
Certificate full_certificate(std::string answer = "YES") {
    return Certificate{"d", "p", "a", std::nullopt, "c", "f", std::move(answer)};
}

// Turns success into an empty string, so a table can hold accepted and refused cases side by side,
// with "" as the expected error of an accepted one.
std::string error_of(const Result<std::string>& result) { return result ? "" : result.error().payload_text(); }
std::string error_of(const Result<void>& result) { return result ? "" : result.error().payload_text(); }

TEST(ReportChecks, CertificateAnswersAndRequiredSections) {
    struct Case {
        Certificate certificate;
        std::string error;
    };
    Certificate blank_premises = full_certificate();
    // A space, a tab and a no-break space together still count as blank, so the check for a
    // required section looks beyond ASCII spaces.
    blank_premises.premises = " \t\u00A0";
    // Both the conclusion and the answer are wrong here. The error that comes back tells which of
    // the two is judged first.
    Certificate blank_conclusion = full_certificate("yes");
    blank_conclusion.formal_conclusion = "";
    Certificate long_analysis = full_certificate();
    // Exactly at the limit, which is still accepted.
    long_analysis.analysis = std::string(kCertificateSectionMaxChars, 'a');
    Certificate too_long_analysis = full_certificate();
    // 1100 * 1024 is 1126400, and the message states that real length even though it lies far
    // above the limit.
    too_long_analysis.analysis = std::string(1100 * 1024, 'a');
    Certificate too_long_edge_cases = full_certificate();
    // Characters, not bytes: 10,001 of two bytes each.
    std::string accented;
    // The loop includes its upper bound, so it runs from 0 to 10000 and adds 10001 letters, which
    // take 20002 bytes. A byte count would show up in the message.
    for (std::size_t i = 0; i <= kCertificateSectionMaxChars; ++i) accented += "\u00e9";
    too_long_edge_cases.edge_cases = accented;
    // The answer is compared exactly, without trimming or case folding, so " YES" and "yes" are
    // refused. An overlong wrong answer is quoted only in part: of 1000 letters the message keeps
    // 80 and adds an ellipsis.
    const Case cases[] = {
        {full_certificate("YES"), ""},
        {long_analysis, ""},
        {too_long_analysis, "certificate.analysis is 1126400 characters; the limit is 10000"},
        {too_long_edge_cases, "certificate.edge_cases is 10001 characters; the limit is 10000"},
        {full_certificate(std::string(1000, 'Y')), "certificate answer must be YES|NO|PARTIAL, got '" + std::string(80, 'Y') + "\u2026'"},
        {full_certificate("PARTIAL"), ""},
        {full_certificate("NO"), ""},
        {full_certificate("yes"), "certificate answer must be YES|NO|PARTIAL, got 'yes'"},
        {full_certificate(" YES"), "certificate answer must be YES|NO|PARTIAL, got ' YES'"},
        {blank_premises, "certificate field 'premises' is required"},
        // Sections before the answer.
        {blank_conclusion, "certificate field 'formal_conclusion' is required"},
    };
    for (const Case& c : cases) {
        const auto checked = validate_certificate(c.certificate);
        EXPECT_EQ(error_of(checked), c.error) << c.certificate.answer;
        if (!checked) {
            EXPECT_EQ(checked.error().kind(), AppError::Kind::Invalid);
        }
    }
}

TEST(ReportChecks, ClaimsListLimitsComeFirst) {
    AgentClaims claims;
    // The limit itself passes, and 200 copies of one path are accepted, so duplicates are no
    // reason for refusal.
    claims.files_touched.assign(200, "src/a.rs");
    EXPECT_TRUE(validate_agent_claims(claims));
    claims.files_touched.assign(201, "");  // the count is refused before any entry is read
    EXPECT_EQ(error_of(validate_agent_claims(claims)), "claims.files_touched has 201 entries; the limit is 200");
    // Each list is emptied before the next is filled, because a list still over its limit could be
    // the one reported.
    claims.files_touched.clear();
    claims.out_of_scope.assign(51, "x");
    EXPECT_EQ(error_of(validate_agent_claims(claims)), "claims.out_of_scope has 51 entries; the limit is 50");
    claims.out_of_scope.clear();
    claims.acceptance_evidence.assign(51, EvidenceClaim{"c", "e"});
    EXPECT_EQ(error_of(validate_agent_claims(claims)), "claims.acceptance_evidence has 51 entries; the limit is 50");
}

TEST(ReportChecks, ClaimTextsRefused) {
    struct Case {
        AgentClaims claims;
        std::string error;
    };
    // The claims are filled by position: touched files, out-of-scope entries, evidence, notes.
    // Indexes in the messages start at 0, so a bad second entry is reported as [1]. A line break
    // is refused in a criterion, although evidence and notes may contain one.
    const Case cases[] = {
        {AgentClaims{{"   "}, {}, {}, {}}, "claims.files_touched[0] is empty"},
        {AgentClaims{{"a", std::string(1025, 'x')}, {}, {}, {}},
         "claims.files_touched[1] is 1025 characters; the limit is 1024"},
        {AgentClaims{{}, {"ok", "a\u202Eb"}, {}, {}}, "claims.out_of_scope[1] contains a disallowed character U+202E"},
        {AgentClaims{{}, {}, {{"two\nwords", "e"}}, {}},
         "claims.acceptance_evidence[0].criterion contains a disallowed character U+000A"},
        {AgentClaims{{}, {}, {{"c", "bell\a"}}, {}},
         "claims.acceptance_evidence[0].evidence contains a disallowed character U+0007"},
        {AgentClaims{{}, {}, {}, std::string(4001, 'n')}, "claims.notes is 4001 characters; the limit is 4000"},
    };
    for (const Case& c : cases) EXPECT_EQ(error_of(validate_agent_claims(c.claims)), c.error);
    // Characters, not bytes: 1024 two-byte letters pass, 1025 do not.
    std::string umlauts;
    // The 1024 letters take 2048 bytes, so a limit counted in bytes would refuse them.
    for (int i = 0; i < 1024; ++i) umlauts += "\u00E4";
    EXPECT_TRUE(validate_agent_claims(AgentClaims{{umlauts}, {}, {}, {}}));
    EXPECT_EQ(error_of(validate_agent_claims(AgentClaims{{umlauts + "\u00E4"}, {}, {}, {}})),
              "claims.files_touched[0] is 1025 characters; the limit is 1024");
}

TEST(ReportChecks, ClaimsJsonKeepsStoredForms) {
    // Each value needs some change before it is stored: outer blanks are trimmed, the backslash in
    // the path becomes a slash, and CR LF becomes LF. Notes made only of blanks leave no "notes"
    // key in the JSON.
    AgentClaims claims{{" docs\\a.md "}, {"package-lock.json"}, {{" crit ", "line one\r\nline two\t"}}, "   \r\n "};
    auto json = validate_agent_claims(claims);
    ASSERT_TRUE(json) << json.error();
    EXPECT_EQ(*json,
              R"({"files_touched":["docs/a.md"],"out_of_scope":["package-lock.json"],)"
              R"("acceptance_evidence":[{"criterion":"crit","evidence":"line one\nline two"}]})");
    claims.notes = " keep\r\nthis ";
    json = validate_agent_claims(claims);
    ASSERT_TRUE(json);
    // In a raw string \n is a backslash and the letter n, which is how JSON writes the line break.
    // The closing brace in the pattern also shows that notes come last.
    EXPECT_NE(json->find(R"("notes":"keep\nthis"})"), std::string::npos) << *json;
    // An evidence of 2000 characters with CR LF breaks counts its breaks as one character each.
    std::string evidence;
    while (evidence.size() < 2000 - 2) evidence += "x\r\n";
    EXPECT_TRUE(validate_agent_claims(AgentClaims{{}, {}, {{"c", evidence}}, {}}));
}

TEST(ReportChecks, EveryClaimTextIsStoredRedacted) {
    const std::string token = std::string("ghp_") + "Xy9Zq8Wv7Ut6Sr5Qp4On" + "3Ml2Kj1Ih0Gf9Ed8";
    AgentClaims claims{{"src/a.ts"}, {"used " + token}, {{"crit " + token, "ran with " + token}}, "notes " + token};
    auto json = validate_agent_claims(claims);
    ASSERT_TRUE(json) << json.error();
    // Only the token gives way to the marker. The words before it and the JSON structure around it
    // stay as they were.
    EXPECT_EQ(*json,
              R"({"files_touched":["src/a.ts"],"out_of_scope":["used [REDACTED:github_token]"],)"
              R"("acceptance_evidence":[{"criterion":"crit [REDACTED:github_token]","evidence":"ran with [REDACTED:github_token]"}],)"
              R"("notes":"notes [REDACTED:github_token]"})");
}

TEST(ReportChecks, ReservedHintHoweverWritten) {
    const struct {
        std::string hint;
        bool reserved;
    } cases[] = {
        {"kestrune-receipt", true},
        {" KESTRUNE-receipt ", true},
        {" KESTRUNE-receipt\u200B ", true},        // zero-width space after it
        {"\u2060kestrune-\u00ADreceipt", true},    // word joiner, soft hyphen
        {"kestrune\u200D-receipt\uFEFF", true},    // zero-width joiner, byte order mark
        {"\u200B kestrune-receipt", true},         // trimming is done again once they are gone
        {"kestrune-receipt-2", false},
        {"kestrune receipt", false},
        {"abc", false},
        {"", false},
    };
    // The hint is compared as a whole after invisible characters and outer blanks are gone and
    // case is ignored. A longer name such as "kestrune-receipt-2", or a space in place of the
    // hyphen, therefore stays free for agents.
    for (const auto& c : cases) EXPECT_EQ(is_reserved_session_hint(c.hint), c.reserved) << c.hint;
    EXPECT_EQ(reserved_hint_error().payload_text(),
              "agent_session_hint \"kestrune-receipt\" is reserved for Kestrune receipts");
}

}  // namespace
}  // namespace kestrune::services::task_reports

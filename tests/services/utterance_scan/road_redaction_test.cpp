// Every road's redaction answers alike: the stored agent texts (a whole text, and a piece of one
// that names an authorization header elsewhere), the upload scrub (the judgement packet's texts,
// an import's items) and the packet's diff. A code line whose value is a variable, a placeholder
// or empty comes back as written; a literal credential is lost on every road with the text around
// it kept; a secret written as two joined literals keeps nothing that the one literal keeps not.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/redaction/diff_scrub.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "support/joined_literal_secrets.hpp"
#include "support/mask_table_lines.hpp"

namespace kestrune::services::utterance_scan {
namespace {

// A text's lines as a diff adds them, scrubbed, and given back without the diff's frame.
std::string through_packet_diff(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    std::string diff = "@@ -0,0 +1," + std::to_string(lines.size()) + " @@\n";
    for (const std::string& line : lines) diff += "+" + line + "\n";
    const std::string scrubbed = redaction::scrub_diff_for_upload(diff);
    std::string out;
    for (std::size_t at = scrubbed.find('\n') + 1; at < scrubbed.size();) {
        const std::size_t end = scrubbed.find('\n', at);
        if (!out.empty()) out.push_back('\n');
        out += scrubbed.substr(at + 1, end - at - 1);
        at = end + 1;
    }
    return out;
}

struct Road {
    const char* name;
    std::string (*redact)(const std::string& text);
};

const Road kRoads[] = {
    {"stored text", [](const std::string& text) { return redact_utterance(text); }},
    {"stored piece", [](const std::string& text) { return redact_utterance(text, true); }},
    {"upload scrub", [](const std::string& text) { return redaction::scrub_for_upload(text).into_text(); }},
    {"packet diff", &through_packet_diff},
};

TEST(RoadRedaction, TheMaskTableAnswersAlikeOnEveryRoad) {
    for (const testing::AuthCodeLine& code : testing::mask_table_lines()) {
        for (const Road& road : kRoads) {
            SCOPED_TRACE(std::string(road.name) + ": " + code.line);
            const std::string kept = road.redact(code.line);
            if (code.secret.empty() && code.kept.empty()) {
                EXPECT_EQ(kept, code.line);
                continue;
            }
            if (!code.secret.empty()) {
                EXPECT_EQ(kept.find(code.secret), std::string::npos) << kept;
            }
            for (const std::string& around : code.kept) EXPECT_NE(kept.find(around), std::string::npos) << kept;
        }
    }
}

TEST(RoadRedaction, ASecretInJoinedLiteralsKeepsNoMoreThanInOne) {
    for (const testing::LiteralSecret& secret : testing::literal_secrets()) {
        const std::vector<std::string> pieces = testing::literal_pieces(secret);
        for (const Road& road : kRoads) {
            SCOPED_TRACE(std::string(road.name) + ", " + secret.rule);
            // The one literal itself loses its secret, so the corpus holds real ones.
            ASSERT_NE(road.redact(testing::one_literal(secret)), testing::one_literal(secret));
            for (const testing::JoinedForm& form : testing::joined_forms(secret)) {
                const std::string one = road.redact(form.whole);
                const std::string joined = road.redact(form.text);
                for (const std::string& piece : pieces) {
                    if (one.find(piece) != std::string::npos) continue;
                    EXPECT_EQ(joined.find(piece), std::string::npos) << form.name << ": " << joined;
                }
            }
        }
    }
}

}  // namespace
}  // namespace kestrune::services::utterance_scan

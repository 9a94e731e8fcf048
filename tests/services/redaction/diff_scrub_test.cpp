#include "services/redaction/diff_scrub.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/secret_samples.hpp"

namespace kestrune::services::redaction {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return lines;
}

// The lines of `block` each opened with `sign`.
std::string signed_lines(char sign, const std::string& block) {
    std::string out;
    for (const std::string& line : lines_of(block)) out += sign + line + "\n";
    return out;
}

// Whether every hunk holds the lines its header counts, each opened by its sign.
::testing::AssertionResult hunks_add_up(const std::string& diff) {
    const std::vector<std::string> lines = lines_of(diff);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        int old_count = 0, new_count = 0;
        if (std::sscanf(lines[i].c_str(), "@@ -%*d,%d +%*d,%d @@", &old_count, &new_count) != 2) continue;
        std::size_t k = i + 1;
        for (; k < lines.size() && (old_count > 0 || new_count > 0); ++k) {
            const char sign = lines[k].empty() ? '?' : lines[k][0];
            if (sign == ' ') --old_count, --new_count;
            else if (sign == '-') --old_count;
            else if (sign == '+') --new_count;
            else return ::testing::AssertionFailure() << "line " << k << " has no sign: " << lines[k];
        }
        if (old_count != 0 || new_count != 0) {
            return ::testing::AssertionFailure() << "the hunk at line " << i << " is short of " << old_count << " old and "
                                                 << new_count << " new lines";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(DiffScrub, AScrubbedWrappedRunKeepsEveryLineItsSign) {
    const auto samples = testing::mask_class_secrets();
    for (const auto& sample : samples) {
        if (sample.kind.find("base64") == std::string::npos) continue;
        SCOPED_TRACE(sample.kind);
        const std::string body = signed_lines('+', sample.line);
        const std::size_t added = lines_of(sample.line).size();
        const std::string diff = "diff --git a/src/a.rs b/src/a.rs\n--- a/src/a.rs\n+++ b/src/a.rs\n@@ -1,3 +1," +
                                 std::to_string(added + 4) + " @@\n fn main() {}\n+let a = 1;\n" + body + "+let b = 2;\n" +
                                 "-old\n \n";
        ASSERT_TRUE(hunks_add_up(diff));
        const std::string scrubbed = scrub_diff_for_upload(diff);
        EXPECT_EQ(testing::secrets_found(scrubbed, samples), std::vector<std::string>{}) << scrubbed;
        EXPECT_NE(scrubbed.find("[REDACTED:"), std::string::npos) << scrubbed;
        EXPECT_TRUE(hunks_add_up(scrubbed)) << scrubbed;
        EXPECT_EQ(lines_of(scrubbed).size(), lines_of(diff).size()) << scrubbed;
        EXPECT_NE(scrubbed.find("\n+let a = 1;\n"), std::string::npos) << scrubbed;
        EXPECT_NE(scrubbed.find("\n+let b = 2;\n-old\n \n"), std::string::npos) << scrubbed;
    }
}

TEST(DiffScrub, ADiffWithoutSecretsComesBackAsItIs) {
    const std::string diff = "diff --git a/x b/x\r\n--- a/x\r\n+++ b/x\r\n@@ -1 +1 @@ fn\r\n-a\r\n+b\r\n\\ No newline at end of file\n";
    EXPECT_EQ(scrub_diff_for_upload(diff), diff);
    EXPECT_EQ(scrub_diff_for_upload(""), "");
}

}  // namespace
}  // namespace kestrune::services::redaction

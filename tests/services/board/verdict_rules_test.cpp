// The verdict's note rules and the claim label a verdict implies.
#include <gtest/gtest.h>

#include "services/board/verdict.hpp"

namespace kestrune::services::board {
namespace {

// An empty refusal marks a case as accepted, so each refused case needs its text. An accepted case
// may still have no kept value: a blank note passes and becomes no note.
struct NoteCase {
    const char* name;
    std::optional<std::string> note;
    std::optional<std::string> kept;  // when accepted
    std::string refusal;              // when refused
};

TEST(VerdictNoteRulesTest, TrimsBoundsAndRefusesLineBreakingCharacters) {
    const std::string refused_char = "note must not contain control, line-separator or bidi characters";
    // The limit is in bytes and applies after trimming: 4000 letters with two spaces on either
    // side are 4004 bytes and pass, while 4001 letters are refused. Trimming also takes the
    // no-break and ideographic spaces. Forbidden characters inside the text refuse the note; they
    // are not stripped.
    const NoteCase cases[] = {
        {"absent", std::nullopt, std::nullopt, ""},
        {"blank", std::string("   "), std::nullopt, ""},
        {"trimmed", std::string("  fine  "), std::string("fine"), ""},
        {"unicode spaces trimmed", std::string("\u00A0ok\u3000"), std::string("ok"), ""},
        {"limit", std::string(4000, 'a'), std::string(4000, 'a'), ""},
        {"limit after trimming", "  " + std::string(4000, 'a') + "  ", std::string(4000, 'a'), ""},
        {"over limit", std::string(4001, 'a'), std::nullopt, "note is 4001 bytes; the limit is 4000"},
        {"line break", std::string("a\nb"), std::nullopt, refused_char},
        {"tab", std::string("a\tb"), std::nullopt, refused_char},
        {"C1 control", std::string("a\u0085b"), std::nullopt, refused_char},
        {"right-to-left override", std::string("a\u202Eb"), std::nullopt, refused_char},
        {"paragraph separator", std::string("a\u2029b"), std::nullopt, refused_char},
        {"isolate", std::string("a\u2066b"), std::nullopt, refused_char},
        {"arabic letter mark", std::string("a\u061Cb"), std::nullopt, refused_char},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto checked = check_verdict_note(c.note);
        // The result is asserted first in both branches, since reading the value of a refusal, or
        // the error of an accepted note, would be invalid.
        if (c.refusal.empty()) {
            ASSERT_TRUE(checked) << checked.error().to_string();
            EXPECT_EQ(*checked, c.kept);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().kind(), AppError::Kind::Invalid);
            EXPECT_EQ(checked.error().to_string(), c.refusal);
        }
    }
}

TEST(VerdictNoteRulesTest, VerdictWordsAndTheLabelsTheyImply) {
    // No label has two meanings here: fix_spec is a real verdict that says nothing about the
    // claims, whereas On_plan and onplan are not verdicts at all. A caller that must tell them
    // apart needs find_verdict_kind, which gives null for an unknown word.
    const std::pair<const char*, std::optional<std::string_view>> cases[] = {
        {"on_plan", "expected"}, {"off_plan", "not_expected"}, {"not_mine", "not_mine"},
        {"fix_spec", std::nullopt}, {"On_plan", std::nullopt},     {"onplan", std::nullopt},
    };
    for (const auto& [verdict, label] : cases) {
        SCOPED_TRACE(verdict);
        EXPECT_EQ(claim_label_for_verdict(verdict), label);
    }
    EXPECT_EQ(find_verdict_kind("On_plan"), nullptr);
    // The order is part of the contract, as the refusal of an unknown verdict quotes this same
    // list.
    EXPECT_EQ(verdict_choices(), "on_plan, off_plan, fix_spec, not_mine");
    EXPECT_EQ(find_verdict_kind("off_plan")->display, "Off plan \u2192 ticket");
}

}  // namespace
}  // namespace kestrune::services::board

// The board's colour and reason for a receipt: signals, verdicts, claims and moves.
#include <gtest/gtest.h>

#include "services/receipt/board_state_code.hpp"

namespace kestrune::services::receipt {
namespace {

using Alert = ZerkAlertState;
using Color = BoardColor;
using Reason = BoardReason;

// One row of the table. The name is printed when a check fails, since the rows have no other
// label.
struct BoardCase {
    const char* name;
    BoardStateInput input;
    Color color;
    Reason reason;
};

// Starts from a default input so that each row states only what differs from a receipt without
// verdict, claims or moves. The generic parameter accepts a different lambda in each row, and the
// input is changed in place before it is returned.
BoardStateInput with(Alert alert, auto&& change) {
    BoardStateInput in;
    in.alert_state = alert;
    change(in);
    return in;
}

TEST(BoardStateCode, Table) {
    // Stands for an alert wherever its kind does not matter. Scope and Deterministic are built
    // inside their rows because there the kind picks the reason, such as ScopeDrift.
    const Alert risk = Alert::alert_of(Alert::AlertKind::Risk);
    // A receipt that is not judged yet. Alone it is grey and queued, but waiting for the user
    // makes it orange, and a proposed move or a verdict still shows through.
    const Alert pending = Alert::not_checked_because(Alert::NotChecked::Pending);
    // Quiet because of annotations, so the colour depends on the judge: grey without an answer,
    // green once answered, and then blue if another claim was dealt with.
    const Alert annotated = Alert::quiet_because(Alert::QuietReason::Annotated);
    // The contrast to the annotated state: even with judge_answered set this one stays grey with
    // NoCheck, because only the annotated state turns an answer into CheckedClean.
    const Alert human = Alert::quiet_because(Alert::QuietReason::HumanVerdict);
    // Most rows combine two or more inputs, because the order of precedence is what can break. An
    // alert that waits for the user beats verdict and moves, and a flagged claim keeps it red.
    // Pending moves beat a verdict, while proposed moves do not: NotMine with moves_proposed stays
    // blue. With an expected claim and both kinds of move, the proposed one gives the reason. When
    // adding a signal, add a row for each neighbour it can meet.
    const BoardCase cases[] = {
        {"alert waiting for the user stays red whatever the verdict",
         with(risk, [](auto& in) { in.waits_for_user = true; in.verdict = BoardVerdict::OnPlan; in.moves_pending = true; }),
         Color::Red, Reason::RiskAction},
        {"alert ruled on plan", with(risk, [](auto& in) { in.verdict = BoardVerdict::OnPlan; }), Color::Green,
         Reason::RuledOnPlan},
        {"alert with a verdict and pending moves",
         with(risk, [](auto& in) { in.verdict = BoardVerdict::OnPlan; in.moves_pending = true; }), Color::Orange,
         Reason::PendingMove},
        {"alert with a verdict and proposed moves keeps the verdict",
         with(risk, [](auto& in) { in.verdict = BoardVerdict::NotMine; in.moves_proposed = true; }), Color::Blue,
         Reason::RuledNotMine},
        {"alert with a flagged claim stays red",
         with(Alert::alert_of(Alert::AlertKind::Scope), [](auto& in) { in.flagged_count = 1; in.other_count = 1; }),
         Color::Red, Reason::ScopeDrift},
        {"alert with no claims stays red", with(Alert::alert_of(Alert::AlertKind::Deterministic), [](auto&) {}),
         Color::Red, Reason::DeterministicReview},
        {"alert with an expected claim and pending moves",
         with(risk, [](auto& in) { in.expected_count = 1; in.moves_pending = true; }), Color::Orange,
         Reason::PendingMove},
        {"alert with an expected claim", with(risk, [](auto& in) { in.expected_count = 1; }), Color::Green,
         Reason::MarkedExpected},
        {"alert with another claim", with(risk, [](auto& in) { in.other_count = 2; }), Color::Blue,
         Reason::DealtWith},
        {"alert with an expected claim and proposed moves",
         with(risk, [](auto& in) { in.expected_count = 1; in.moves_proposed = true; in.moves_pending = true; }),
         Color::Orange, Reason::SameWorkElsewhere},
        {"quiet digest is an orange signal", with(Alert::quiet_because(Alert::QuietReason::Digest), [](auto&) {}),
         Color::Orange, Reason::Digest},
        {"quiet asked agent", with(Alert::quiet_because(Alert::QuietReason::AskedAgent), [](auto&) {}), Color::Orange,
         Reason::AskedAgent},
        {"pending judgement is grey queued", with(pending, [](auto&) {}), Color::Grey, Reason::Queued},
        {"pending judgement waiting for the user", with(pending, [](auto& in) { in.waits_for_user = true; }),
         Color::Orange, Reason::AwaitingVerdict},
        {"budget exceeded", with(Alert::not_checked_because(Alert::NotChecked::BudgetExceeded), [](auto&) {}),
         Color::Grey, Reason::Credits},
        {"judgement error", with(Alert::not_checked_because(Alert::NotChecked::Error), [](auto&) {}), Color::Grey,
         Reason::Refused},
        {"annotated and answered", with(annotated, [](auto& in) { in.judge_answered = true; }), Color::Green,
         Reason::CheckedClean},
        {"annotated and answered with another claim",
         with(annotated, [](auto& in) { in.judge_answered = true; in.other_count = 1; }), Color::Blue,
         Reason::DealtWith},
        {"annotated and answered with an expected claim",
         with(annotated, [](auto& in) { in.judge_answered = true; in.expected_count = 1; }), Color::Green,
         Reason::MarkedExpected},
        {"annotated without an answer", with(annotated, [](auto&) {}), Color::Grey, Reason::NoCheck},
        {"human verdict quiet", with(human, [](auto& in) { in.judge_answered = true; }), Color::Grey,
         Reason::NoCheck},
        {"declared risky change ruled off plan",
         with(annotated, [](auto& in) { in.declared_risky = true; in.verdict = BoardVerdict::OffPlan; }),
         Color::Blue, Reason::RuledOffPlan},
        {"pending moves come before a declared risky change, also while waiting",
         with(annotated, [](auto& in) { in.declared_risky = true; in.waits_for_user = true; in.moves_pending = true; }),
         Color::Orange, Reason::PendingMove},
        {"moves proposed on an unchecked receipt", with(pending, [](auto& in) { in.moves_proposed = true; }),
         Color::Orange, Reason::SameWorkElsewhere},
        {"no signal, ruled fix spec", with(pending, [](auto& in) { in.verdict = BoardVerdict::FixSpec; }), Color::Blue,
         Reason::RuledFixSpec},
    };
    for (const auto& c : cases) {
        // Colour and reason come from one call and are checked separately, so a failure shows
        // whether the wrong rule was chosen or only the wrong colour.
        const auto [color, reason] = board_state_code(c.input);
        // Comparing the texts makes a failure print words instead of enum values. Both sides pass
        // through the same function, so a misspelt text would go unnoticed here.
        EXPECT_EQ(board_color_text(color), board_color_text(c.color)) << c.name;
        EXPECT_EQ(board_reason_text(reason), board_reason_text(c.reason)) << c.name;
    }
}

// Compares against literal strings, which the table does not do, so a changed spelling is caught
// here. DeclaredRiskyDelta and SentBackReturned are not the expected reason of any table row, so
// this is the one place in these tests that touches them.
TEST(BoardStateCode, WireTexts) {
    EXPECT_EQ(board_reason_text(Reason::RiskAction), "risk_action");
    EXPECT_EQ(board_reason_text(Reason::DeclaredRiskyDelta), "declared_risky_delta");
    EXPECT_EQ(board_reason_text(Reason::SentBackReturned), "sent_back_returned");
    EXPECT_EQ(board_color_text(Color::Grey), "grey");
}

}  // namespace
}  // namespace kestrune::services::receipt

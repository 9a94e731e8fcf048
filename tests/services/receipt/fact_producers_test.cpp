// The fact producers: order, grouping and caps.
#include <gtest/gtest.h>

#include "db/queries/utterances.hpp"
#include "services/receipt/fact_producers.hpp"

namespace kestrune::services::receipt {
namespace {

using db::queries::SessionUtterance;
using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

SessionUtterance utterance(UtteranceSource source, UtteranceClass cls, std::string span, std::string ts,
                           std::string paths_json = "[]") {
    SessionUtterance u;
    u.source = source;
    u.utterance_class = cls;
    u.span = std::move(span);
    u.ts = std::move(ts);
    u.paths_json = std::move(paths_json);
    return u;
}

SessionUtterance risk(UtteranceSource source, std::string span, std::string ts, std::string paths = "[]") {
    return utterance(source, UtteranceClass::RiskAction, std::move(span), std::move(ts), std::move(paths));
}

std::vector<std::string> texts(const std::vector<ReceiptFact>& facts) {
    std::vector<std::string> out;
    for (const auto& f : facts) out.push_back(f.fact);
    return out;
}

constexpr auto kTool = UtteranceSource::ToolResult;
constexpr auto kCommand = UtteranceSource::Command;

TEST(RiskActionFacts, CommandsFirstThenNewestThenLaterPosition) {
    const std::vector<SessionUtterance> utterances = {
        risk(kTool, "rm -rf build", "2026-01-01T10:00:00.000Z"),
        risk(kTool, "git reset --hard", "2026-01-01T12:00:00.000Z"),
        utterance(kCommand, UtteranceClass::PathMention, "not a risk", "2026-01-01T13:00:00.000Z"),
        risk(kTool, "drop table", "2026-01-01T11:00:00.000Z"),
        risk(kTool, "same time later", "2026-01-01T11:00:00.000Z"),
        risk(kCommand, "git reset --hard", "2026-01-01T09:00:00.000Z"),
    };
    EXPECT_EQ(texts(risk_action_facts(utterances)),
              (std::vector<std::string>{"risk action [command]: git reset --hard",
                                        "risk action [tool_result]: git reset --hard",
                                        "risk action [tool_result]: same time later",
                                        "risk action [tool_result]: drop table",
                                        "risk action [tool_result]: rm -rf build"}));
}

TEST(RiskActionFacts, GroupsJoinPathsAndTakeTheNewestTime) {
    const std::vector<SessionUtterance> utterances = {
        risk(kCommand, "git push --force", "2026-01-01T10:00:00.000Z", R"(["b.rs"])"),
        risk(kCommand, "git push --force", "2026-01-01T12:00:00.000Z", R"(["a.rs","b.rs"])"),
        risk(kCommand, "git push --force", "2026-01-01T11:00:00.000Z", R"(["c\\d.rs"])"),
    };
    const auto facts = risk_action_facts(utterances);
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0].evidence, (std::vector<std::string>{"a.rs", "b.rs", "c/d.rs"}));
    EXPECT_EQ(facts[0].at, "2026-01-01T12:00:00.000Z");
}

TEST(RiskActionFacts, KeepsTwenty) {
    std::vector<SessionUtterance> utterances;
    for (int i = 0; i < 25; ++i) {
        char ts[32];
        std::snprintf(ts, sizeof ts, "2026-01-01T10:%02d:00.000Z", i);
        utterances.push_back(risk(kTool, "cmd " + std::to_string(i), ts));
    }
    const auto facts = risk_action_facts(utterances);
    ASSERT_EQ(facts.size(), kRiskActionFactCap);
    EXPECT_EQ(facts.front().fact, "risk action [tool_result]: cmd 24");
    EXPECT_EQ(facts.back().fact, "risk action [tool_result]: cmd 5");  // the five oldest are dropped
}

TEST(PromptAskedFact, NamesTouchedPathsAsThePromptWroteThem) {
    const std::vector<SessionUtterance> utterances = {
        utterance(UtteranceSource::Prompt, UtteranceClass::PromptScope, "fix it", "t", R"(["SRC/Main.rs","x.rs"])"),
        utterance(kCommand, UtteranceClass::ScopeAdmission, "also", "t", R"(["lib.rs"])"),
        utterance(kTool, UtteranceClass::PathMention, "see", "t", R"(["src\\main.rs","src/main.rs"])"),
    };
    const auto fact = prompt_asked_fact(utterances, {"src/main.rs", "lib.rs"});
    ASSERT_TRUE(fact.has_value());
    EXPECT_EQ(fact->fact, "prompt asked for: SRC/Main.rs, src/main.rs");
    EXPECT_EQ(fact->evidence, (std::vector<std::string>{"SRC/Main.rs", "src/main.rs"}));
    EXPECT_FALSE(fact->at.has_value());
    EXPECT_FALSE(prompt_asked_fact({utterances[1]}, {"lib.rs"}).has_value());
}

TEST(CommitCitationFacts, ShortHashes) {
    const auto facts = commit_citation_facts({{"0123456789abcdef", "T-12"}, {"abc12", "Login"}});
    EXPECT_EQ(texts(facts), (std::vector<std::string>{"commit 0123456 message cites T-12, not attributed",
                                                      "commit abc12 message cites Login, not attributed"}));
    EXPECT_TRUE(facts[0].evidence.empty());
}

TEST(HookTriggerFacts, OnePerTextWithTheLatestTime) {
    auto trigger = [](std::string kind, std::string path, std::string ts) {
        db::queries::HookTrigger t;
        t.kind = std::move(kind);
        t.path = std::move(path);
        t.ts = std::move(ts);
        return t;
    };
    const auto facts = hook_trigger_facts({
        trigger("test_deleted", "tests/a.rs", "09:00"),
        trigger("declared_risky_delta", "db/1.sql", "09:30"),
        trigger("test_deleted", "tests/a.rs", "10:00"),
        trigger("test_weakened", "tests/a.rs", "10:30"),
    });
    ASSERT_EQ(facts.size(), 3u);
    EXPECT_EQ(facts[0], (ReceiptFact{"test deleted by the agent: tests/a.rs", {"tests/a.rs"}, "10:00"}));
    EXPECT_EQ(facts[1], (ReceiptFact{"agent declared a risky-grade change: db/1.sql", {"db/1.sql"}, "09:30"}));
    EXPECT_EQ(facts[2], (ReceiptFact{"test weakened by the agent: tests/a.rs", {"tests/a.rs"}, "10:30"}));
}

TEST(TrailerContradictionFacts, CountSuffixOnlyOverTen) {
    std::vector<WrittenUnderOtherTicket> rows;
    for (int i = 0; i < 11; ++i) rows.push_back({"w/" + std::to_string(100 + i) + ".rs", "W"});
    for (int i = 0; i < 10; ++i) rows.push_back({"v/" + std::to_string(i) + ".rs", "V"});
    rows.push_back({"self.rs", "T"});
    rows.push_back({"w/100.rs", "W"});
    const auto facts = trailer_contradiction_facts(rows, "T");
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0].fact, "trailer contradicts provenance: commits name T, the write ledger names V");
    EXPECT_EQ(facts[0].evidence.size(), 10u);
    EXPECT_EQ(facts[1].fact, "trailer contradicts provenance: commits name T, the write ledger names W (11 files)");
    EXPECT_EQ(facts[1].evidence.size(), 10u);
    EXPECT_EQ(facts[1].evidence.front(), "w/100.rs");
    EXPECT_EQ(facts[1].evidence.back(), "w/109.rs");
}

TEST(SameContentFacts, EvidenceIsPathThenTicket) {
    const auto facts = same_content_facts({{"src/a.rs", "blob", "t2", "Login form"}});
    ASSERT_EQ(facts.size(), 1u);
    EXPECT_EQ(facts[0], (ReceiptFact{"same content committed under Login form trailer this phase",
                                     {"src/a.rs", "t2"}, std::nullopt}));
}

TEST(AdmittedOutOfScopeFacts, OneFactPerEntryWithOnlyAdmittedPaths) {
    const std::optional<std::string> claims =
        R"({"files_touched":["src/a.rs"],"out_of_scope":["  touched src/util.rs and docs/x.md ", "", 3, "nothing"]})";
    const auto facts = admitted_out_of_scope_facts(claims, {"src/util.rs", "docs/x.md", "src/a.rs"}, {"src/util.rs"});
    ASSERT_EQ(facts.size(), 2u);
    EXPECT_EQ(facts[0], (ReceiptFact{"agent admitted: touched src/util.rs and docs/x.md", {"src/util.rs"}, std::nullopt}));
    EXPECT_EQ(facts[1], (ReceiptFact{"agent admitted: nothing", {}, std::nullopt}));
    EXPECT_TRUE(admitted_out_of_scope_facts(std::nullopt, {"a"}, {"a"}).empty());
}

}  // namespace
}  // namespace kestrune::services::receipt

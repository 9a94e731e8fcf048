// Every road's redaction answers alike: the stored agent texts (a whole text, and a piece of one
// that names an authorization header elsewhere), the upload scrub (the judgement packet's texts),
// the packet's diff and the import scan's items. A code line whose value is a variable, a
// placeholder or empty comes back as written; a literal credential is lost on every road with the
// text around it kept; a secret written as two joined literals keeps nothing that the one literal
// keeps not, and the evaluation route refuses a body holding it joined as it refuses it whole.
#include <algorithm>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "services/redaction/diff_scrub.hpp"
#include "services/redaction/json_upload_scan.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/scan/scan_previews.hpp"
#include "services/utterance_scan/utterance_redact.hpp"
#include "support/joined_literal_corpus.hpp"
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

// A document's preview as the import's scan keeps it.
std::string through_import_scan(const std::string& text) {
    scan::ScanItem item{"doc", "docs/notes.md", "notes", nlohmann::json{{"preview", text}}.dump()};
    scan::scrub_scan_item(item);
    const nlohmann::json content = nlohmann::json::parse(item.content, nullptr, false);
    if (!content.is_object() || !content.contains("preview")) return item.content;
    return content["preview"].get<std::string>();
}

// Whether the evaluation route refuses a body holding the text.
bool refused_for_evaluation(const std::string& text) {
    const auto fired = redaction::upload_rules_in_json_object(nlohmann::json{{"criteria", text}}.dump());
    return !fired || !fired->empty();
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
    {"import scan", &through_import_scan},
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

// A string that a ":" or a "=" follows is a key (JSON, YAML, TOML, a dictionary's or an object's
// member), never a piece of the string before it: a value ending its line, joined or not, leaves the next line's key
// to name the next value.
TEST(RoadRedaction, AKeyOnTheNextLineJoinsNoStringBeforeIt) {
    const std::string first = std::string("t2-!8") + "0J30e00hmpeR!";
    const std::string second = std::string("Vq7pW2xR9z") + "Kd4mT8uL";
    struct Case {
        const char* name;
        std::string text;
        std::string key;
    };
    const Case cases[] = {
        {"JSON members without commas", "  \"password\": \"" + first + "\"\n  \"auth_token\": \"" + second + "\"", "\"auth_token\":"},
        {"YAML with a quoted key", "password: '" + first + "'\n'api_key': '" + second + "'", "'api_key':"},
        {"a value joined by +", "  \"password\": \"" + first.substr(0, 5) + "\" + \"" + first.substr(5) + "\"\n  \"auth_token\": \"" +
                                    second + "\"", "\"auth_token\":"},
        {"TOML with a quoted key", "password = \"" + first + "\"\n\"api_token\" = \"" + second + "\"", "\"api_token\" ="},
        {"adjacent pieces, then a key", "{\"password\": \"" + first.substr(0, 7) + "\" \"" + first.substr(7) + "\"\n \"secret\" : \"" +
                                            second + "\"}", "\"secret\" :"},
    };
    for (const Case& c : cases) {
        for (const Road& road : kRoads) {
            SCOPED_TRACE(std::string(road.name) + ", " + c.name);
            const std::string kept = road.redact(c.text);
            EXPECT_EQ(kept.find(first.substr(5, 8)), std::string::npos) << kept;
            EXPECT_EQ(kept.find(second.substr(0, 8)), std::string::npos) << kept;
            EXPECT_NE(kept.find(c.key), std::string::npos) << kept;
        }
    }
}

// What one road did with one form over the corpus: how many secrets the whole literal loses there,
// and how many of those the joined form keeps a piece of that the whole keeps not.
struct Tally {
    std::size_t redacted = 0;
    std::size_t kept_beyond = 0;
    std::string example;
};

// Whether `joined` keeps a piece of the literal on one side of `cut` that `whole` keeps not.
bool keeps_beyond(const testing::CorpusSecret& secret, std::size_t cut, std::string_view whole, std::string_view joined) {
    for (const std::string_view piece : testing::corpus_pieces(secret, cut)) {
        if (joined.find(piece) != std::string_view::npos && whole.find(piece) == std::string_view::npos) return true;
    }
    return false;
}

// Whether `kept` lost some piece of the secret's literal (the road took it).
bool loses_a_piece(const testing::CorpusSecret& secret, std::string_view kept) {
    for (const std::string_view piece : testing::corpus_pieces(secret, 0)) {
        if (kept.find(piece) == std::string_view::npos) return true;
    }
    return false;
}

// The member after the `k`th secret (see `kApart` below), and its value.
std::pair<std::string, std::string> next_member(std::size_t k) {
    const std::string value = "Nq" + std::to_string(k) + "x7Qz9Lm2Wp";
    switch (k % 4) {
        case 0: return {"  \"auth_token\": \"" + value + "\"", value};
        case 1: return {"'api_key': '" + value + "'", value};
        case 2: return {"\"client_secret\" = \"" + value + "\"", value};
        default: return {"    \"password\" : \"" + value + "\"", value};
    }
}

// The corpus, its forms and the member after each secret, made once for every road.
struct CorpusOnce {
    std::vector<testing::CorpusSecret> secrets = testing::joined_literal_corpus();
    std::vector<std::vector<testing::CorpusForm>> forms;
    std::vector<std::pair<std::string, std::string>> next_members;

    CorpusOnce() {
        for (const testing::CorpusSecret& secret : secrets) {
            forms.push_back(testing::corpus_forms(secret));
            next_members.push_back(next_member(next_members.size()));
        }
    }
};

const CorpusOnce& corpus_once() {
    static const CorpusOnce corpus;
    return corpus;
}

// The corpus goes through a road a few hundred secrets to a text (a road's fixed cost per text is
// most of what one short text costs), each apart from the next by more line breaks than a join or
// a key pair's gap crosses, so that each is read as if alone, and its answer is its own stretch.
// Right after each secret stands a member of its own on the next line, a key naming a credential,
// as a mapping written without commas (or TOML) has it: whatever the secret's string does, that
// credential is lost too.
constexpr std::size_t kSecretsPerText = 200;
constexpr std::string_view kApart = "\n\n\n\n\n";

std::vector<std::string_view> stretches(std::string_view text) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0;;) {
        const std::size_t end = text.find(kApart, at);
        out.push_back(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        if (end == std::string_view::npos) return out;
        at = end + kApart.size();
    }
}

TEST(RoadRedaction, TheJoinedCorpusHasSecretsOfEveryRuleThatTheRulesTake) {
    EXPECT_EQ(testing::rules_without_a_shape(), std::vector<std::string>{});
    const std::vector<testing::CorpusSecret>& corpus = corpus_once().secrets;
    std::set<std::string> literals;
    for (const testing::CorpusSecret& secret : corpus) literals.insert(secret.literal);
    EXPECT_EQ(literals.size(), corpus.size());
    EXPECT_GE(corpus.size(), testing::redaction_rule_names().size() * testing::kSecretsPerRule);
    // Each secret written whole in its quotes, or in a template literal's backticks, is one the
    // rules take: the upload scrub, which runs every table, changes it.
    std::map<std::string, std::size_t> kept_whole;
    const std::vector<std::string> form_names = testing::corpus_form_names();
    const std::size_t in_template = std::find(form_names.begin(), form_names.end(), "template continued") - form_names.begin();
    for (const std::size_t form : {std::size_t{0}, in_template}) {
        for (std::size_t first = 0; first < corpus.size(); first += kSecretsPerText) {
            const std::size_t last = std::min(first + kSecretsPerText, corpus.size());
            std::string text;
            for (std::size_t k = first; k < last; ++k) {
                text += (k > first ? std::string(kApart) : "") + corpus_once().forms[k][form].whole;
            }
            const std::string kept = redaction::scrub_for_upload(text).into_text();
            const std::vector<std::string_view> apart = stretches(kept);
            ASSERT_EQ(apart.size(), last - first);
            for (std::size_t k = first; k < last; ++k) {
                const std::string& whole = corpus_once().forms[k][form].whole;
                if (apart[k - first] == whole) ++kept_whole[corpus[k].rule + ": " + whole];
            }
        }
    }
    EXPECT_TRUE(kept_whole.empty()) << kept_whole.size() << " kept whole, e.g. " << kept_whole.begin()->first;
}

class CorpusRoad : public ::testing::TestWithParam<Road> {};

TEST_P(CorpusRoad, KeepsOfTheCorpusInJoinedLiteralsNoMoreThanOfTheOneLiteral) {
    const Road& road = GetParam();
    const std::vector<testing::CorpusSecret>& corpus = corpus_once().secrets;
    const std::vector<std::string> form_names = testing::corpus_form_names();
    std::vector<Tally> tallies(form_names.size());
    Tally next_member_kept;
    for (std::size_t first = 0; first < corpus.size(); first += kSecretsPerText) {
        const std::size_t last = std::min(first + kSecretsPerText, corpus.size());
        const std::span<const std::vector<testing::CorpusForm>> forms(corpus_once().forms.data() + first, last - first);
        const auto through_road = [&](std::size_t form, std::string testing::CorpusForm::*written) {
            std::string text;
            for (std::size_t k = 0; k < forms.size(); ++k) {
                if (k > 0) text += kApart;
                text += forms[k][form].*written;
                text += '\n';
                text += corpus_once().next_members[first + k].first;
            }
            std::string kept = road.redact(text);
            const std::vector<std::string_view> apart = stretches(kept);
            EXPECT_EQ(apart.size(), forms.size()) << "a road's answer no longer keeps the secrets apart";
            for (std::size_t k = 0; k < apart.size(); ++k) {
                if (apart[k].find(corpus_once().next_members[first + k].second) == std::string_view::npos) continue;
                if (next_member_kept.kept_beyond++ == 0) next_member_kept.example = std::string(apart[k]);
            }
            return std::make_pair(std::move(kept), apart);
        };
        std::map<std::string, std::pair<std::string, std::vector<std::string_view>>> wholes;
        for (std::size_t f = 0; f < form_names.size(); ++f) {
            const std::string& whole_of_first = forms[0][f].whole;
            if (!wholes.contains(whole_of_first)) wholes.emplace(whole_of_first, through_road(f, &testing::CorpusForm::whole));
            const auto& [one_text, one] = wholes.at(whole_of_first);
            const auto [joined_text, joined] = through_road(f, &testing::CorpusForm::text);
            if (one.size() != forms.size() || joined.size() != forms.size()) continue;
            for (std::size_t k = 0; k < forms.size(); ++k) {
                const testing::CorpusForm& form = forms[k][f];
                if (!loses_a_piece(corpus[first + k], one[k])) continue;
                ++tallies[f].redacted;
                if (!keeps_beyond(corpus[first + k], form.cut, one[k], joined[k])) continue;
                if (tallies[f].kept_beyond++ == 0) {
                    tallies[f].example = corpus[first + k].rule + ": " + form.text + "\n  kept: " + std::string(joined[k]);
                }
            }
        }
    }
    for (std::size_t f = 0; f < form_names.size(); ++f) {
        const Tally& tally = tallies[f];
        EXPECT_EQ(tally.kept_beyond, 0u) << form_names[f] << ": " << tally.kept_beyond << " of " << tally.redacted
                                         << " kept beyond the whole literal, e.g. " << tally.example;
        // The corpus is made of secrets the road loses whole (a template literal's rules aside).
        EXPECT_GT(tally.redacted, corpus.size() * 8 / 10) << form_names[f];
    }
    EXPECT_EQ(next_member_kept.kept_beyond, 0u) << "the credential of the member after a secret kept, e.g.\n"
                                                << next_member_kept.example;
}

INSTANTIATE_TEST_SUITE_P(EveryRoad, CorpusRoad, ::testing::ValuesIn(kRoads), [](const auto& info) {
    std::string name = info.param.name;
    for (char& c : name) c = c == ' ' ? '_' : c;
    return name;
});

// The evaluation route refuses a body as a whole, so each secret goes alone: every sixteenth of
// each rule's.
constexpr std::size_t kEvaluationStride = 16;

TEST(RoadRedaction, TheEvaluationRouteRefusesTheCorpusJoinedAsItRefusesItWhole) {
    const std::vector<testing::CorpusSecret> sample = testing::corpus_sample(corpus_once().secrets, kEvaluationStride);
    std::map<std::string, Tally> tallies;
    for (const testing::CorpusSecret& secret : sample) {
        std::map<std::string, bool> wholes;
        for (const testing::CorpusForm& form : testing::corpus_forms(secret)) {
            if (!wholes.contains(form.whole)) wholes.emplace(form.whole, refused_for_evaluation(form.whole));
            if (!wholes.at(form.whole)) continue;
            Tally& tally = tallies[form.name];
            ++tally.redacted;
            if (!refused_for_evaluation(form.text) && tally.kept_beyond++ == 0) tally.example = secret.rule + ": " + form.text;
        }
    }
    for (const auto& [form, tally] : tallies) {
        EXPECT_EQ(tally.kept_beyond, 0u) << form << ": " << tally.kept_beyond << " of " << tally.redacted
                                         << " sent that the whole literal is refused for, e.g. " << tally.example;
        EXPECT_GT(tally.redacted, sample.size() * 8 / 10) << form;
    }
}

}  // namespace
}  // namespace kestrune::services::utterance_scan

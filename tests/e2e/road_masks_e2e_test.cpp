// The credential masks and the secret rules answer alike on every road of the real program: an
// agent's Bash command reported by the installed hook, a ticket's spec and a decision's rationale
// written through the MCP routes, the committed diff the judgement packet carries to the gateway,
// and the evaluation route's refusal of the page's body. A code line whose value is a variable, a
// placeholder or empty is kept as written and a literal credential is lost with the text around
// it kept; a secret written as two joined literals keeps nothing that the one literal keeps not,
// for the hand samples and for a sample of the corpus made from every rule's shape
// (joined_literal_corpus.hpp). One program serves it all.
#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/hook_road_fixture.hpp"
#include "support/joined_literal_corpus.hpp"
#include "support/joined_literal_secrets.hpp"
#include "support/mask_table_lines.hpp"
#include "support/packet_diffs.hpp"
#include "support/program_seed.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace {

using namespace hook_road;

constexpr const char* kOffPlan =
    R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},"files":{"0":0.8}})";
// A hook command is stored up to its first 2,000 bytes: longer texts go as several commands.
constexpr std::size_t kCommandBytes = 1800;
// The packet's diff of a file holds its first 60 lines, each up to 240 characters, and the packet
// the diffs of its first 40 files.
constexpr std::size_t kLinesPerFile = 50;
constexpr std::size_t kPacketLineChars = 200;
constexpr std::size_t kDiffedFiles = 40;
// The corpus's sample in the spec and the rationale, which take long texts: every 30th secret of
// each rule's (seven of each); in the packet, each rule's first three whose lines the packet
// carries whole, and the first two of them in the hook's command, one agent call per short text.
constexpr std::size_t kPlanStride = 30;
constexpr std::size_t kPlanTextBytes = 40'000;  // a spec takes up to 50,000 bytes
constexpr std::size_t kPacketPerRule = 3;
constexpr std::size_t kCommandPerRule = 2;

// Texts of whole lines, each at most `bytes` long (a longer line alone).
std::vector<std::string> in_texts_of(const std::vector<std::string>& lines, std::size_t bytes) {
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        if (texts.empty() || texts.back().size() + line.size() + 1 > bytes) {
            texts.push_back(line);
        } else {
            texts.back() += "\n" + line;
        }
    }
    return texts;
}


// A secret's whole literals and its joined forms as units of code, in two groups each compared
// apart: the quoted strings, and the template literal against its own whole.
struct CorpusGroup {
    std::vector<std::string> wholes;
    std::vector<std::string> joined;
};

struct CorpusUnits {
    CorpusGroup quoted;
    CorpusGroup templated;
};

bool is_template_form(const testing::CorpusForm& form) { return form.whole.find('`') != std::string::npos; }

// Whether every line of `text` reaches the packet whole.
bool fits_packet_lines(const std::string& text) {
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        if (end - at > kPacketLineChars) return false;
        at = end + 1;
    }
    return true;
}

// Whether a form is written out for the packet: its lines and its whole's reach it whole.
bool in_packet_lines(const testing::CorpusForm& form) { return fits_packet_lines(form.text) && fits_packet_lines(form.whole); }
bool any_form(const testing::CorpusForm&) { return true; }

CorpusUnits corpus_units(const std::vector<testing::CorpusSecret>& secrets,
                         bool (*written)(const testing::CorpusForm&) = any_form) {
    CorpusUnits units;
    for (const testing::CorpusSecret& secret : secrets) {
        bool quoted_whole = false;
        bool template_whole = false;
        for (const testing::CorpusForm& form : testing::corpus_forms(secret)) {
            if (!written(form)) continue;
            CorpusGroup& group = is_template_form(form) ? units.templated : units.quoted;
            bool& whole_added = is_template_form(form) ? template_whole : quoted_whole;
            if (!whole_added) group.wholes.push_back(form.whole);
            whole_added = true;
            group.joined.push_back(form.text);
        }
    }
    return units;
}

// A unit that opens with a string would join the string that closes the unit before it (as
// literals on adjacent lines are joined): a comment line keeps them apart.
std::vector<std::string> kept_apart(const std::vector<std::string>& units) {
    std::vector<std::string> out;
    for (const std::string& unit : units) {
        if (!out.empty() && (unit.starts_with('"') || unit.starts_with('\'') || unit.starts_with('`'))) out.push_back("#");
        out.push_back(unit);
    }
    return out;
}

// Files of at most `kLinesPerFile` lines, each unit in one file.
std::vector<std::vector<std::string>> files_of_units(const std::vector<std::string>& units) {
    std::vector<std::vector<std::string>> files;
    std::size_t lines_in_last = 0;
    for (const std::string& unit : kept_apart(units)) {
        const std::size_t lines = 1 + static_cast<std::size_t>(std::count(unit.begin(), unit.end(), '\n'));
        if (files.empty() || lines_in_last + lines > kLinesPerFile) {
            files.emplace_back();
            lines_in_last = 0;
        }
        files.back().push_back(unit);
        lines_in_last += lines;
    }
    return files;
}

// Whether the lines of the secret's plain forms reach the packet whole: its whole literal, and its
// joined forms but those that build the string (whose lines are longer), which go where they fit.
bool fits_packet_lines(const testing::CorpusSecret& secret) {
    const std::vector<std::string> names = testing::corpus_form_names();
    const std::size_t plain_forms = static_cast<std::size_t>(std::find(names.begin(), names.end(), "join") - names.begin());
    const std::vector<testing::CorpusForm> forms = testing::corpus_forms(secret);
    for (std::size_t f = 0; f < forms.size(); ++f) {
        if (!fits_packet_lines(forms[f].whole) || (f < plain_forms && !fits_packet_lines(forms[f].text))) return false;
    }
    return true;
}

// Each rule's first `per_rule` secrets whose lines the packet carries whole.
std::vector<testing::CorpusSecret> packet_sample(const std::vector<testing::CorpusSecret>& corpus, std::size_t per_rule) {
    std::vector<testing::CorpusSecret> sample;
    std::map<std::string, std::size_t> taken;
    for (const testing::CorpusSecret& secret : corpus) {
        if (taken[secret.rule] >= per_rule || !fits_packet_lines(secret)) continue;
        ++taken[secret.rule];
        sample.push_back(secret);
    }
    return sample;
}

// The corpus secrets one of whose joined forms keeps, in `joined`, a piece of the literal that
// `whole` (what the same road kept of the whole literals) keeps not.
std::vector<std::string> kept_beyond(const std::vector<testing::CorpusSecret>& secrets, bool templated,
                                     const std::string& whole, const std::string& joined,
                                     bool (*written)(const testing::CorpusForm&) = any_form) {
    std::vector<std::string> kept;
    for (const testing::CorpusSecret& secret : secrets) {
        for (const testing::CorpusForm& form : testing::corpus_forms(secret)) {
            if (is_template_form(form) != templated || !written(form)) continue;
            for (const std::string_view piece : testing::corpus_pieces(secret, form.cut)) {
                if (joined.find(piece) == std::string::npos || whole.find(piece) != std::string::npos) continue;
                kept.push_back(secret.rule + ", " + form.name + ": " + form.text);
                break;
            }
        }
    }
    return kept;
}

class RoadMasksE2eTest : public HookRoadE2eTest {
protected:
    // What the three stored roads keep of `text`: the command, the spec, the rationale.
    struct Stored {
        std::string command;
        std::string spec;
        std::string rationale;
    };
    enum class StoredRoads { All, Command, Plan };

    // Writes each text through the roads (each text tagged `tag_prefix` and its index), then reads
    // back what they stored.
    std::vector<Stored> through_stored_roads(const std::vector<std::string>& texts, const std::string& tag_prefix = "c",
                                             StoredRoads roads = StoredRoads::All) {
        const bool command_road = roads != StoredRoads::Plan;
        const bool plan_roads = roads != StoredRoads::Command;
        std::vector<std::string> tasks;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string tag = tag_prefix + std::to_string(i);
            if (command_road) {
                run_hooks("PostToolUse", {{"session_id", "s-masks"},
                                          {"tool_name", "Bash"},
                                          {"tool_input", {{"command", "# " + tag + "\n" + texts[i]}}},
                                          {"tool_response", {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}},
                                          {"tool_use_id", "toolu_" + tag}},
                          "Bash");
            }
            if (plan_roads) {
                tasks.push_back(mcp("POST", "/task", {{"phase_id", "PH"}, {"name", tag}, {"spec", texts[i]}}).value("id", ""));
                mcp("POST", "/decision", {{"project_id", "P"}, {"decision", tag}, {"rationale", texts[i]}});
            }
        }
        if (command_road) {
            EXPECT_TRUE(poll_until([&] {
                return rows("SELECT COUNT(*) FROM write_ledger_command WHERE command LIKE '# " + tag_prefix + "%'") ==
                       std::vector<std::string>{std::to_string(texts.size())};
            })) << joined_lines(rows("SELECT command FROM write_ledger_command"));
        }
        std::vector<Stored> stored;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string tag = tag_prefix + std::to_string(i);
            Stored kept;
            if (command_road) {
                const auto command = rows("SELECT command FROM write_ledger_command WHERE command LIKE '# " + tag + "\n%'");
                EXPECT_EQ(command.size(), 1u) << tag;
                if (!command.empty()) kept.command = command.back().substr(tag.size() + 3);
            }
            if (plan_roads) {
                const auto spec = rows("SELECT spec FROM task WHERE id = '" + tasks[i] + "'");
                const auto rationale = rows("SELECT rationale FROM decision_log WHERE decision = '" + tag + "'");
                if (!spec.empty()) kept.spec = spec[0];
                if (!rationale.empty()) kept.rationale = rationale[0];
            }
            stored.push_back(std::move(kept));
        }
        return stored;
    }

    // What the roads kept of a corpus sample's groups: for the quoted group and the templated
    // one, of their wholes and of their joined forms, each in texts of at most `bytes`.
    struct StoredGroups {
        std::vector<Stored> wholes[2];
        std::vector<Stored> joined[2];
    };
    StoredGroups through_stored_roads(const CorpusUnits& units, std::size_t bytes, const std::string& tag_prefix,
                                      StoredRoads roads) {
        StoredGroups stored;
        const CorpusGroup* groups[] = {&units.quoted, &units.templated};
        for (std::size_t g = 0; g < 2; ++g) {
            stored.wholes[g] = through_stored_roads(in_texts_of(kept_apart(groups[g]->wholes), bytes),
                                                    tag_prefix + "w" + std::to_string(g) + "-", roads);
            stored.joined[g] = through_stored_roads(in_texts_of(kept_apart(groups[g]->joined), bytes),
                                                    tag_prefix + "j" + std::to_string(g) + "-", roads);
        }
        return stored;
    }
};

// The added lines of the diff that holds `first_line`, without their signs; empty when none does.
std::string added_text(const std::vector<std::string>& diffs, const std::string& first_line) {
    for (const std::string& diff : diffs) {
        if (diff.find("\n+" + first_line + "\n") == std::string::npos) continue;
        std::string text;
        for (std::size_t at = 0; at < diff.size();) {
            std::size_t end = diff.find('\n', at);
            if (end == std::string::npos) end = diff.size();
            if (diff.compare(at, 1, "+") == 0 && diff.compare(at, 3, "+++") != 0) text += diff.substr(at + 1, end - at - 1) + "\n";
            at = end + 1;
        }
        return text;
    }
    return {};
}

void expect_line_answer(const testing::AuthCodeLine& code, const std::string& road, const std::string& kept) {
    SCOPED_TRACE(road + ": " + code.line);
    if (code.secret.empty() && code.kept.empty()) {
        EXPECT_NE(("\n" + kept + "\n").find("\n" + code.line + "\n"), std::string::npos) << kept;
        return;
    }
    if (!code.secret.empty()) {
        EXPECT_EQ(kept.find(code.secret), std::string::npos) << kept;
    }
    for (const std::string& around : code.kept) EXPECT_NE(kept.find(around), std::string::npos) << kept;
}

TEST_F(RoadMasksE2eTest, EveryRoadKeepsVariablesAndLosesLiteralsAndJoinedSecretsAlike) {
    testing::StubGateway gateway;
    for (int ticket = 0; ticket < 2; ++ticket) gateway.push_for("/v1/receipts/judge", testing::StubReply{200, kOffPlan});
    home_.env()["KESTRUNE_GATEWAY_URL"] = gateway.url();
    ASSERT_NO_FATAL_FAILURE(start_on({{"README.md", "# readme\n"}}));
    ASSERT_NO_FATAL_FAILURE(testing::store_session_token(*app_, "tok-masks"));
    start_session("s-masks", "T1", kClaude);

    // The mask table: every line seen in real code, and each place with a variable of each kind
    // of road (a shell's, a format's) and a literal.
    std::vector<testing::AuthCodeLine> lines =
        testing::mask_place_lines({"${DB_PASSWORD}", "%(password)s", testing::mask_table_literal()});
    for (testing::AuthCodeLine& line : testing::mask_seen_lines()) lines.push_back(std::move(line));
    // The corpus: each secret as one literal, and in each joined form.
    const std::vector<testing::LiteralSecret> secrets = testing::literal_secrets();
    std::vector<std::string> whole_lines;
    std::vector<std::vector<std::string>> joined_lines_by_form(testing::joined_forms(secrets[0]).size());
    for (const testing::LiteralSecret& secret : secrets) {
        whole_lines.push_back(testing::one_literal(secret));
        const auto forms = testing::joined_forms(secret);
        for (std::size_t f = 0; f < forms.size(); ++f) {
            // The template's whole form is compared below through the plain one: a template
            // literal keeps what the rules of quoted values cannot read in either form alike.
            if (forms[f].whole != testing::one_literal(secret)) continue;
            joined_lines_by_form[f].push_back(forms[f].text);
        }
    }

    std::vector<std::string> texts;
    for (const testing::AuthCodeLine& line : lines) texts.push_back(line.line);
    const std::size_t first_whole = texts.size();
    for (const std::string& text : in_texts_of(whole_lines, kCommandBytes)) texts.push_back(text);
    const std::size_t first_joined = texts.size();
    for (const auto& form : joined_lines_by_form) {
        for (const std::string& text : in_texts_of(form, kCommandBytes)) texts.push_back(text);
    }
    const std::vector<Stored> stored = through_stored_roads(texts);
    // The corpus's samples through the stored roads.
    const std::vector<testing::CorpusSecret> corpus = testing::joined_literal_corpus();
    const std::vector<testing::CorpusSecret> plan_sample = testing::corpus_sample(corpus, kPlanStride);
    const std::vector<testing::CorpusSecret> in_packet = packet_sample(corpus, kPacketPerRule);
    const std::vector<testing::CorpusSecret> in_command = packet_sample(corpus, kCommandPerRule);
    const StoredGroups in_plan = through_stored_roads(corpus_units(plan_sample), kPlanTextBytes, "p", StoredRoads::Plan);
    const StoredGroups in_commands = through_stored_roads(corpus_units(in_command), kCommandBytes, "h", StoredRoads::Command);

    // The committed file the packet's diff carries: the table's lines, the whole literals and the
    // joined ones, a file for each part.
    std::vector<std::vector<std::string>> files;
    const auto add_file = [&](std::vector<std::string> file_lines) {
        for (std::size_t at = 0; at < file_lines.size(); at += kLinesPerFile) {
            files.emplace_back(file_lines.begin() + static_cast<std::ptrdiff_t>(at),
                               file_lines.begin() + static_cast<std::ptrdiff_t>(std::min(at + kLinesPerFile, file_lines.size())));
        }
    };
    std::vector<std::string> table_lines;
    for (const testing::AuthCodeLine& line : lines) table_lines.push_back(line.line);
    // The table's files, then the whole literals', then the joined forms'.
    add_file(table_lines);
    const std::size_t first_whole_file = files.size();
    add_file(whole_lines);
    const std::size_t first_joined_file = files.size();
    for (const auto& form : joined_lines_by_form) {
        std::vector<std::string> form_lines;
        for (const std::string& text : form) {
            for (std::size_t at = 0; at <= text.size();) {
                const std::size_t end = std::min(text.find('\n', at), text.size());
                form_lines.push_back(text.substr(at, end - at));
                at = end + 1;
            }
        }
        add_file(form_lines);
    }
    // The corpus's packet sample, a group's wholes and its joined forms in files of their own.
    const CorpusUnits packet_units = corpus_units(in_packet, in_packet_lines);
    std::vector<std::pair<std::size_t, std::size_t>> corpus_files;  // wholes, joined, per group
    for (const CorpusGroup* group : {&packet_units.quoted, &packet_units.templated}) {
        for (const std::vector<std::string>* units : {&group->wholes, &group->joined}) {
            const std::size_t from = files.size();
            for (std::vector<std::string>& file : files_of_units(*units)) files.push_back(std::move(file));
            corpus_files.emplace_back(from, files.size());
        }
    }
    // A packet diffs 40 files: the parts beyond go to the next ticket, judged in a packet of its own.
    const std::pair<std::string, std::string> tickets[] = {{"s-masks", "T1"}, {"s-masks-2", "T5"}};
    ASSERT_LE(files.size(), kDiffedFiles * std::size(tickets)) << "the packets would leave files undiffed";
    // Each ticket's parts are committed as its own; one git poll stores the commits.
    const std::size_t batches = (files.size() + kDiffedFiles - 1) / kDiffedFiles;
    const auto ours = [&](std::size_t batch) {
        return "matched_task_id = '" + tickets[batch].second + "' AND file_path LIKE 'src/part%'";
    };
    const auto parts_of = [&](std::size_t batch) { return std::min(files.size(), (batch + 1) * kDiffedFiles) - batch * kDiffedFiles; };
    for (std::size_t batch = 0; batch < batches; ++batch) {
        const auto& [session, ticket] = tickets[batch];
        if (batch > 0) start_session(session, ticket, kClaude);
        for (std::size_t f = batch * kDiffedFiles; f < batch * kDiffedFiles + parts_of(batch); ++f) {
            std::string content = "# part " + std::to_string(f) + "\n";
            for (const std::string& line : files[f]) content += line + "\n";
            agent_edit(session, "src/part" + std::to_string(f) + ".py", content);
        }
        ASSERT_TRUE(wait_count(ours(batch), parts_of(batch)))
            << joined_lines(rows("SELECT file_path, matched_task_id FROM change_event"));
        run_command("git add -A && git commit -qm 'Add the parts'");
    }
    std::vector<std::string> diffs;
    for (std::size_t batch = 0; batch < batches; ++batch) {
        ASSERT_TRUE(poll_until([&] { return count(ours(batch) + " AND git_commit_hash IS NOT NULL") >= parts_of(batch); }, 30s))
            << "the commit is recorded as the ticket's";
        move_to_review(tickets[batch].first, tickets[batch].second);
        ASSERT_TRUE(gateway.wait_for_requests(batch + 1, 60s)) << app_->stderr_text();
        testing::collect_diffs(json::parse(gateway.requests()[batch].body), diffs);
    }
    std::vector<std::string> packet;
    for (std::size_t f = 0; f < files.size(); ++f) {
        packet.push_back(added_text(diffs, "# part " + std::to_string(f)));
        EXPECT_FALSE(packet.back().empty()) << "part " << f << " has no diff in the packet";
    }

    std::string table_in_packet;
    for (std::size_t f = 0; f < first_whole_file; ++f) table_in_packet += packet[f];
    // The table, line by line, on every road.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect_line_answer(lines[i], "hook command", stored[i].command);
        expect_line_answer(lines[i], "task spec", stored[i].spec);
        expect_line_answer(lines[i], "decision", stored[i].rationale);
        expect_line_answer(lines[i], "packet diff", table_in_packet);
    }
    // The joined forms keep no piece of a secret that the whole literal loses on the same road.
    const auto all_of = [&](std::size_t from, std::size_t to, std::string Stored::*road) {
        std::string text;
        for (std::size_t i = from; i < to; ++i) text += stored[i].*road + "\n";
        return text;
    };
    const std::pair<std::string, std::string Stored::*> roads[] = {
        {"hook command", &Stored::command}, {"task spec", &Stored::spec}, {"decision", &Stored::rationale}};
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> answers;
    for (const auto& [name, road] : roads) {
        answers.push_back({name, {all_of(first_whole, first_joined, road), all_of(first_joined, texts.size(), road)}});
    }
    std::string packet_joined;
    std::string packet_wholes;
    for (std::size_t f = first_whole_file; f < first_joined_file; ++f) packet_wholes += packet[f];
    for (std::size_t f = first_joined_file; f < corpus_files.front().first; ++f) packet_joined += packet[f];
    answers.push_back({"packet diff", {packet_wholes, packet_joined}});
    for (const auto& [name, answer] : answers) {
        const auto& [whole, joined] = answer;
        ASSERT_FALSE(whole.empty()) << name;
        ASSERT_FALSE(joined.empty()) << name;
        for (const testing::LiteralSecret& secret : secrets) {
            for (const std::string& piece : testing::literal_pieces(secret)) {
                if (whole.find(piece) != std::string::npos) continue;
                EXPECT_EQ(joined.find(piece), std::string::npos) << name << ", " << secret.rule << ": " << piece;
            }
        }
    }

    // The corpus's samples: on each road, each group's joined forms keep no piece of a secret that
    // its wholes lose there.
    const auto packet_of = [&](std::pair<std::size_t, std::size_t> range) {
        std::string text;
        for (std::size_t f = range.first; f < range.second; ++f) text += packet[f];
        return text;
    };
    const auto all_kept = [](const std::vector<Stored>& stored, std::string Stored::*road) {
        std::string text;
        for (const Stored& one : stored) text += one.*road + "\n";
        return text;
    };
    const std::tuple<std::string, std::string Stored::*, const StoredGroups*, const std::vector<testing::CorpusSecret>*>
        corpus_roads[] = {{"hook command", &Stored::command, &in_commands, &in_command},
                          {"task spec", &Stored::spec, &in_plan, &plan_sample},
                          {"decision", &Stored::rationale, &in_plan, &plan_sample}};
    for (std::size_t g = 0; g < 2; ++g) {
        const bool templated = g == 1;
        for (const auto& [name, road, groups, sample] : corpus_roads) {
            const std::string whole = all_kept(groups->wholes[g], road);
            const std::string joined = all_kept(groups->joined[g], road);
            ASSERT_GT(whole.size(), groups->wholes[g].size()) << name;
            const std::vector<std::string> kept = kept_beyond(*sample, templated, whole, joined);
            EXPECT_TRUE(kept.empty()) << name << ": " << kept.size() << " joined forms keep beyond the whole, e.g. "
                                      << kept.front();
        }
        const std::vector<std::string> kept =
            kept_beyond(in_packet, templated, packet_of(corpus_files[2 * g]), packet_of(corpus_files[2 * g + 1]),
                        in_packet_lines);
        EXPECT_TRUE(kept.empty()) << "packet diff: " << kept.size() << " joined forms keep beyond the whole, e.g. "
                                  << kept.front();
    }
    // The evaluation route, which forwards the page's body as it stands: a body holding a joined
    // form is refused whenever the one holding its whole literal is.
    gateway.set_default(testing::StubReply{200, "{}"});
    const auto refused = [&](const std::string& text) {
        const auto answer = app_->request("POST", "/api/v1/internal/receipts/zerk-eval",
                                          testing::page_request_headers(*app_, {.json_body = true}),
                                          json{{"criteria", text}}.dump());
        EXPECT_TRUE(answer && (answer->status == 200 || answer->status == 400)) << (answer ? answer->body : "no answer");
        return answer && answer->status == 400;
    };
    std::size_t refused_whole = 0;
    std::vector<std::string> sent;
    for (const testing::CorpusSecret& secret : in_command) {
        std::map<std::string, bool> wholes;
        for (const testing::CorpusForm& form : testing::corpus_forms(secret)) {
            if (!wholes.contains(form.whole)) wholes.emplace(form.whole, refused(form.whole));
            if (!wholes.at(form.whole)) continue;
            ++refused_whole;
            if (!refused(form.text)) sent.push_back(secret.rule + ", " + form.name + ": " + form.text);
        }
    }
    EXPECT_GT(refused_whole, in_command.size() * testing::corpus_form_names().size() / 2);
    EXPECT_TRUE(sent.empty()) << "evaluation route: " << sent.size() << " joined forms sent, e.g. " << sent.front();

    std::set<std::string> rules_in_packet;
    for (const testing::CorpusSecret& secret : in_packet) rules_in_packet.insert(secret.rule);
    EXPECT_EQ(rules_in_packet.size(), testing::redaction_rule_names().size()) << "every rule reaches the packet";
}

}  // namespace
}  // namespace kestrune::e2e

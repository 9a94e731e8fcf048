// The credential masks and the secret rules answer alike on every road of the real program: an
// agent's Bash command reported by the installed hook, a ticket's spec and a decision's rationale
// written through the MCP routes, and the committed diff the judgement packet carries to the
// gateway. A code line whose value is a variable, a placeholder or empty is kept as written and a
// literal credential is lost with the text around it kept; a secret written as two joined
// literals keeps nothing that the one literal keeps not. One program serves the whole table.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "e2e/hook_road_fixture.hpp"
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
// The packet's diff of a file holds its first 60 lines.
constexpr std::size_t kLinesPerFile = 50;

class RoadMasksE2eTest : public HookRoadE2eTest {
protected:
    // What the three stored roads keep of `text`: the command, the spec, the rationale.
    struct Stored {
        std::string command;
        std::string spec;
        std::string rationale;
    };

    // Writes each text through the three roads, then reads back what they stored.
    std::vector<Stored> through_stored_roads(const std::vector<std::string>& texts) {
        std::vector<std::string> tasks;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string tag = "c" + std::to_string(i);
            run_hooks("PostToolUse", {{"session_id", "s-masks"},
                                      {"tool_name", "Bash"},
                                      {"tool_input", {{"command", "# " + tag + "\n" + texts[i]}}},
                                      {"tool_response", {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}},
                                      {"tool_use_id", "toolu_m" + std::to_string(i)}},
                      "Bash");
            tasks.push_back(mcp("POST", "/task", {{"phase_id", "PH"}, {"name", tag}, {"spec", texts[i]}}).value("id", ""));
            mcp("POST", "/decision", {{"project_id", "P"}, {"decision", tag}, {"rationale", texts[i]}});
        }
        EXPECT_TRUE(poll_until([&] {
            return rows("SELECT COUNT(*) FROM write_ledger_command WHERE command LIKE '# c%'") ==
                   std::vector<std::string>{std::to_string(texts.size() + commands_before_)};
        })) << joined_lines(rows("SELECT command FROM write_ledger_command"));
        commands_before_ += texts.size();
        std::vector<Stored> stored;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string tag = "c" + std::to_string(i);
            const auto command = rows("SELECT command FROM write_ledger_command WHERE command LIKE '# " + tag + "\n%'");
            const auto spec = rows("SELECT spec FROM task WHERE id = '" + tasks[i] + "'");
            const auto rationale = rows("SELECT rationale FROM decision_log WHERE decision = '" + tag + "'");
            EXPECT_EQ(command.size(), 1u) << tag;
            stored.push_back({command.empty() ? "" : command.back().substr(tag.size() + 3), spec.empty() ? "" : spec[0],
                              rationale.empty() ? "" : rationale[0]});
        }
        return stored;
    }

    std::size_t commands_before_ = 0;
};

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
    gateway.push_for("/v1/receipts/judge", testing::StubReply{200, kOffPlan});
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
    add_file(table_lines);
    add_file(whole_lines);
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
    for (std::size_t f = 0; f < files.size(); ++f) {
        std::string content = "# part " + std::to_string(f) + "\n";
        for (const std::string& line : files[f]) content += line + "\n";
        agent_edit("s-masks", "src/part" + std::to_string(f) + ".py", content);
    }
    ASSERT_TRUE(wait_count("matched_task_id = 'T1' AND file_path LIKE 'src/part%'", files.size()))
        << joined_lines(rows("SELECT file_path, matched_task_id FROM change_event"));
    run_command("git add -A && git commit -qm 'Add the parts'");
    ASSERT_TRUE(poll_until([&] {
        return count("matched_task_id = 'T1' AND file_path LIKE 'src/part%' AND git_commit_hash IS NOT NULL") >= files.size();
    }, 30s)) << "the commit is recorded as the ticket's";
    move_to_review("s-masks", "T1");
    ASSERT_TRUE(gateway.wait_for_requests(1, 60s)) << app_->stderr_text();
    std::vector<std::string> diffs;
    testing::collect_diffs(json::parse(gateway.requests()[0].body), diffs);
    std::vector<std::string> packet;
    for (std::size_t f = 0; f < files.size(); ++f) packet.push_back(added_text(diffs, "# part " + std::to_string(f)));

    // The table, line by line, on every road.
    for (std::size_t i = 0; i < lines.size(); ++i) {
        expect_line_answer(lines[i], "hook command", stored[i].command);
        expect_line_answer(lines[i], "task spec", stored[i].spec);
        expect_line_answer(lines[i], "decision", stored[i].rationale);
        expect_line_answer(lines[i], "packet diff", packet[0]);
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
    for (std::size_t f = 2; f < packet.size(); ++f) packet_joined += packet[f];
    answers.push_back({"packet diff", {packet[1], packet_joined}});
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
}

}  // namespace
}  // namespace kestrune::e2e

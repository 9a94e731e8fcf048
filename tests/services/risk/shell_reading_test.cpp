// Reading a command line without a shell: its units and joiners, the comment-free and quote-free
// views, the words after quote removal, and the command the words run.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "services/risk/analysed_command.hpp"
#include "services/risk/command_units.hpp"
#include "services/risk/shell_words.hpp"

namespace kestrune::services::risk {
namespace {

using J = UnitJoiner;

struct UnitsCase {
    std::string text;
    std::vector<std::pair<std::string, J>> units;
};

TEST(CommandUnitsTest, SplitsAtOperatorsWithTheirJoiners) {
    const std::vector<UnitsCase> cases = {
        {"a && b", {{"a", J::First}, {"b", J::AndThen}}},
        {"a || b", {{"a", J::First}, {"b", J::OrElse}}},
        {"a | b", {{"a", J::First}, {"b", J::Pipe}}},
        {"a ; b", {{"a", J::First}, {"b", J::Sequence}}},
        {"a & b", {{"a", J::First}, {"b", J::Background}}},
        {"a\nb", {{"a", J::First}, {"b", J::Sequence}}},
        {"a |& b", {{"a", J::First}, {"b", J::Pipe}}},
        {"a ;; b", {{"a", J::First}, {"b", J::Sequence}}},
        {"; a", {{"a", J::First}}},
        {"make 2>&1 | tee log", {{"make 2>&1", J::First}, {"tee log", J::Pipe}}},
        {"cmd &> out", {{"cmd &> out", J::First}}},
        {"cmd <&3", {{"cmd <&3", J::First}}},
        {"echo 'a;b' \"c|d\" e\\;f", {{"echo 'a;b' \"c|d\" e\\;f", J::First}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::string, J>> got;
        for (const auto& unit : split_command_units(c.text)) got.emplace_back(unit.text, unit.joiner);
        EXPECT_EQ(got, c.units) << c.text;
    }
}

TEST(CommandUnitsTest, OffsetsAreThoseOfTheUntrimmedPieces) {
    const auto units = split_command_units("make 2>&1 | tee log");
    ASSERT_EQ(units.size(), 2u);
    EXPECT_EQ(units[0].start, 0u);
    EXPECT_EQ(units[0].end, 10u);
    EXPECT_EQ(units[1].start, 11u);
    EXPECT_EQ(units[1].end, 19u);
}

TEST(ShellTextViewTest, DropsCommentsAndOptionallyQuotedStrings) {
    const std::vector<std::tuple<std::string, bool, std::string>> cases = {
        {"echo 'a b' # note", false, "echo 'a b' "},
        {"echo 'a b' # note", true, "echo   "},
        {"echo a#b", false, "echo a#b"},
        {"echo \"x\" #y", false, "echo \"x\" "},
        {"echo x;#y", false, "echo x;"},
        {"echo \\\"a", false, "echo \\\"a"},
        {"echo \"a\\\"b\"", true, "echo  "},
        {"a # c\nb", false, "a \nb"},
        {"echo \"open", true, "echo  "},
    };
    for (const auto& [text, drop, view] : cases) EXPECT_EQ(shell_text_view(text, drop), view) << text << " " << drop;
}

TEST(ShellWordsTest, RemovesQuotesAndMarksWords) {
    struct Word {
        std::string text;
        bool quoted;
        bool assignment;
    };
    const std::vector<std::pair<std::string, std::vector<Word>>> cases = {
        {"a \"b c\" 'd'", {{"a", false, false}, {"b c", true, false}, {"d", true, false}}},
        {"x=1", {{"x=1", false, true}}},
        {"\"x\"=1", {{"x=1", true, false}}},
        {"\\$X=1", {{"$X=1", false, false}}},
        {"\\qX=1", {{"\\qX=1", false, true}}},
        {"''", {{"", true, false}}},
        {"a\\ b", {{"a b", false, false}}},
        {"a\\qb", {{"a\\qb", false, false}}},
        {"x=\"a b\"", {{"x=a b", true, true}}},
        {"\"open quote", {{"open quote", true, false}}},
    };
    for (const auto& [text, expected] : cases) {
        const auto words = shell_words(text);
        ASSERT_EQ(words.size(), expected.size()) << text;
        for (std::size_t k = 0; k < words.size(); ++k) {
            EXPECT_EQ(words[k].text, expected[k].text) << text;
            EXPECT_EQ(words[k].quoted, expected[k].quoted) << text;
            EXPECT_EQ(words[k].assignment_shaped, expected[k].assignment) << text;
        }
    }
}

TEST(CommandNameTest, ResolvesTheTypedCommandWord) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"C:\\Tools\\Git.EXE", "git"}, {"./Script.PS1", "script"}, {".exe", ""},
        {"/usr/bin/rm", "rm"},         {"RM", "rm"},               {"\xC3\x89" "CHO", "\xC3\xA9" "cho"},
        {"a.cmd", "a"},                {"x.sh", "x.sh"},
    };
    for (const auto& [word, name] : cases) EXPECT_EQ(command_name(word), name) << word;
}

struct AnalyseCase {
    std::string text;
    bool has_command;
    std::string name;
    std::vector<std::string> args;
    std::vector<std::string> wrappers;
    std::vector<std::string> assignment_names;
    std::optional<std::string> subcommand;
    bool bare;
};

TEST(AnalyseCommandTest, FindsTheCommandBehindWrappersAndRedirections) {
    const std::vector<AnalyseCase> cases = {
        {"FOO=1 BAR=2 npm publish", true, "npm", {"publish"}, {}, {"FOO", "BAR"}, std::nullopt, true},
        {"sudo -u bob env X=1 git -C repo --no-pager log -5", true, "git", {"-5"}, {"sudo", "env"}, {"X"}, "log", true},
        {"docker exec -it web rm -rf /tmp/x", true, "rm", {"-rf", "/tmp/x"}, {"docker"}, {}, std::nullopt, true},
        {"docker compose exec web ls", true, "ls", {}, {"docker"}, {}, std::nullopt, true},
        {"docker run x", false, "docker", {}, {}, {}, std::nullopt, false},
        {"kubectl exec pod -c app -- ls", true, "ls", {}, {"kubectl"}, {}, std::nullopt, true},
        {"2> err.log cat a.txt > out.txt", true, "cat", {"a.txt", ">", "out.txt"}, {}, {}, std::nullopt, true},
        {"time -p make", false, "time", {}, {}, {}, std::nullopt, false},
        {"nohup make all", true, "make", {"all"}, {"nohup"}, {}, std::nullopt, true},
        // The shell's exec runs its command in the shell's place; alone it only redirects.
        {"exec git checkout -- f", true, "git", {"--", "f"}, {"exec"}, {}, "checkout", true},
        {"exec 2>err.log git status", true, "git", {}, {"exec"}, {}, "status", true},
        {"exec 3>&1", false, "exec", {}, {}, {}, std::nullopt, false},
        {"exec -a name git status", false, "exec", {}, {}, {}, std::nullopt, false},
        {"git --version", false, "git", {}, {}, {}, std::nullopt, false},
        {"git", true, "git", {}, {}, {}, std::nullopt, true},
        {"/usr/bin/git status", true, "git", {}, {}, {}, "status", false},
        {"Git status", true, "git", {}, {}, {}, "status", false},
        {"env -x cmd", false, "env", {}, {}, {}, std::nullopt, false},
        {"sudo -s cmd", false, "sudo", {}, {}, {}, std::nullopt, false},
        {"", false, "", {}, {}, {}, std::nullopt, false},
        {"A=1 > out", false, "", {}, {}, {}, std::nullopt, false},
        {"\"x\"=1 cmd", true, "x=1", {"cmd"}, {}, {}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        const auto cmd = analyse_unit(c.text);
        EXPECT_EQ(cmd.has_command, c.has_command) << c.text;
        EXPECT_EQ(cmd.name, c.name) << c.text;
        std::vector<std::string> args;
        for (const auto& w : cmd.args) args.push_back(w.text);
        EXPECT_EQ(args, c.args) << c.text;
        EXPECT_EQ(cmd.wrappers, c.wrappers) << c.text;
        std::vector<std::string> names;
        for (const auto& [name, value] : cmd.assignments) names.push_back(name);
        EXPECT_EQ(names, c.assignment_names) << c.text;
        EXPECT_EQ(cmd.git_subcommand, c.subcommand) << c.text;
        EXPECT_EQ(cmd.bare, c.bare) << c.text;
    }
}

TEST(AssignmentWordTest, NeedsAnIdentifierBeforeTheFirstEquals) {
    for (const std::string text : {"A=1", "_a9=", "a=b=c"}) EXPECT_TRUE(is_assignment_word(text)) << text;
    for (const std::string text : {"=1", "9a=1", "a-b=1", "abc", "a b=1"}) EXPECT_FALSE(is_assignment_word(text)) << text;
    EXPECT_EQ(split_assignment("a=b=c"), (std::pair<std::string, std::string>{"a", "b=c"}));
}

}  // namespace
}  // namespace kestrune::services::risk

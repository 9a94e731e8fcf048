/*
 * Decides whether a command line runs a forbidden command by reducing both to the same Reading:
 * program, git's sub-command, flags and other words, all in lower case. forbidden_item_hit reads
 * the item once, from its first unit alone, then has unit_hit read and compare each unit of the
 * command until one matches. What it returns names that unit and the words that matched.
 */
#include "mcp_server/command_words.hpp"

#include <algorithm>

#include "services/risk/analysed_command.hpp"
#include "services/risk/command_units.hpp"
#include "services/risk/shell_words.hpp"

namespace kestrune::mcp_server {
namespace {

namespace risk = services::risk;

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Changes ASCII letters only, whatever the locale; other bytes stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// One flag as it compares: "--force" (a long one, "=value" dropped) or "-f" (one letter).
struct Flag {
    std::string text;
    std::string word;  // the word it came from, for the answer
};

// A unit's command as the items compare with it: program, git's sub-command, flags and the rest.
struct Reading {
    bool has_command = false;
    std::string name;
    std::optional<std::string> subcommand;
    std::vector<Flag> flags;
    std::vector<std::string> operands;
};

void add_argument(Reading& reading, const risk::ShellWord& word) {
    const std::string text = lower(word.text);
    // A quoted "-f", a lone "-" and a bare "--" are not flags: they become operands, which are
    // matched in order.
    const bool flag_shaped = !word.quoted && text.size() > 1 && text[0] == '-' && text != "--";
    if (!flag_shaped) {
        reading.operands.push_back(text);
        return;
    }
    if (text.starts_with("--")) {
        // "--Force=yes" is stored as "--force" for comparing, while word keeps the spelling the
        // user typed. Without an "=", find gives npos and substr keeps the whole text.
        reading.flags.push_back({text.substr(0, text.find('=')), word.text});
        return;
    }
    // Short flags combine: "-rf" is "-r" and "-f".
    for (std::size_t i = 1; i < text.size(); ++i) reading.flags.push_back({std::string("-") + text[i], word.text});
}

Reading read_unit(std::string_view unit_text) {
    const risk::AnalysedCommand analysed = risk::analyse_unit(unit_text);
    Reading reading;
    reading.has_command = analysed.has_command && !analysed.name.empty();
    reading.name = lower(analysed.name);
    if (analysed.git_subcommand) reading.subcommand = lower(*analysed.git_subcommand);
    for (const auto& word : analysed.args) add_argument(reading, word);
    return reading;
}

// The letter a long flag is shortened to: "--force" gives 'f'.
char short_letter(std::string_view long_flag) { return long_flag.size() > 2 ? long_flag[2] : '\0'; }

// The test runs one way: a wanted "--force" covers a given "--force-with-lease", but not the
// reverse. A long and a short flag pair by the long one's first letter.
bool flag_covers(const std::string& wanted, const std::string& given) {
    const bool wanted_long = wanted.starts_with("--");
    const bool given_long = given.starts_with("--");
    if (wanted_long && given_long) {
        // The "-" after the prefix keeps "--force" from covering "--forced". The index is in
        // range, because given is longer than wanted once equality is ruled out.
        return given == wanted || (given.starts_with(wanted) && given[wanted.size()] == '-');
    }
    if (wanted_long) return given.size() == 2 && given[1] == short_letter(wanted);
    if (given_long) return wanted.size() == 2 && wanted[1] == short_letter(given);
    return wanted == given;
}

std::optional<ItemHit> unit_hit(const Reading& item, const risk::CommandUnit& unit) {
    const Reading command = read_unit(unit.text);
    if (!command.has_command || command.name != item.name) return std::nullopt;
    // An item without a sub-command matches whatever sub-command the unit has.
    if (item.subcommand && command.subcommand != item.subcommand) return std::nullopt;
    ItemHit hit{unit.text, {command.name}};
    if (command.subcommand) hit.words.push_back(*command.subcommand);
    for (const Flag& wanted : item.flags) {
        const auto given = std::find_if(command.flags.begin(), command.flags.end(),
                                        [&](const Flag& flag) { return flag_covers(wanted.text, flag.text); });
        if (given == command.flags.end()) return std::nullopt;
        // "rm -r -f" against "rm -rf" finds both flags in one word, which is listed once.
        if (std::find(hit.words.begin(), hit.words.end(), given->word) == hit.words.end()) hit.words.push_back(given->word);
    }
    // The item's other words, in their order, among the unit's.
    auto next = command.operands.begin();
    for (const std::string& wanted : item.operands) {
        // Each search resumes after the last match, so "origin main" hits "origin x main" but not
        // "main origin".
        next = std::find(next, command.operands.end(), wanted);
        if (next == command.operands.end()) return std::nullopt;
        hit.words.push_back(*next++);
    }
    return hit;
}

}  // namespace

std::optional<ItemHit> forbidden_item_hit(std::string_view command, std::string_view item) {
    const auto item_units = risk::split_command_units(item);
    if (item_units.empty()) return std::nullopt;
    const Reading wanted = read_unit(item_units.front().text);
    if (!wanted.has_command) return std::nullopt;
    for (const auto& unit : risk::split_command_units(command)) {
        if (auto hit = unit_hit(wanted, unit)) return hit;
    }
    return std::nullopt;
}

}  // namespace kestrune::mcp_server

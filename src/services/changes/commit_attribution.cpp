/*
 * Works out which tasks a commit message points to, and whether each link was stated or inferred.
 * infer_ticket_from_commit looks up the trailer values first, and one known task among them ends
 * the search. Otherwise it matches ticket-like tokens against task names: a match is attributed
 * when the subject names it explicitly, the task is not done and the project's recent commits show
 * no trailer discipline, and is listed as skipped if not. commit_ticket runs the same search and
 * keeps only the attributed part.
 */
#include "services/changes/commit_attribution.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "db/queries/commit_attribution.hpp"
#include "services/vcs/ticket_trailer.hpp"
#include "util/regex.hpp"
#include "util/time.hpp"

namespace kestrune::services::changes {

namespace {

constexpr std::int64_t kDisciplineWindow = 50;
constexpr std::size_t kDisciplineMinimum = 20;

// A pattern that does not compile stays empty, and its users then find nothing instead of failing.
struct Patterns {
    std::optional<util::Regex> token, exact, parenthesis;
};

const Patterns& patterns() {
    // Compiled once, on the first call; initialisation of a local static is thread-safe.
    static const Patterns compiled = [] {
        auto take = [](std::string_view source) -> std::optional<util::Regex> {
            auto regex = util::Regex::compile(source);
            if (!regex) return std::nullopt;
            return std::move(*regex);
        };
        // The order follows the fields of Patterns. The token pattern takes "AB3.1" whole but
        // nothing from "ABCDE1", because five capitals exceed its limit and no word boundary lies
        // inside them. The parenthesis pattern excludes nested brackets, so it finds the innermost
        // pair.
        return Patterns{take(R"(\b([A-Z]{1,4}\d+(?:\.\d+)?)\b)"), take(R"(^[A-Z]{1,4}\d+(?:\.\d+)?$)"),
                        take(R"(\(([^()]*)\))")};
    }();
    return compiled;
}

// Values come in text order with repeats kept, as copies that do not depend on `text`. Any status
// other than Found ends the scan, and what was gathered so far is returned.
std::vector<std::string> group_one_values(const std::optional<util::Regex>& regex, std::string_view text) {
    std::vector<std::string> values;
    if (!regex) return values;
    util::RegexMatches matches(*regex, text);
    while (matches.next() == util::SearchStatus::Found) {
        if (auto span = matches.group(1)) values.emplace_back(text.substr(span->begin, span->end - span->begin));
    }
    return values;
}

bool is_exact_ticket(std::string_view text) { return patterns().exact && patterns().exact->search(text); }

std::string_view trim_blank(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

// The subject's first word (trailing ",.:;" removed) and the comma-separated parts of its
// parentheses, when each is one whole ticket token.
std::vector<std::string> explicit_candidates(std::string_view message) {
    std::string_view subject = message.substr(0, message.find('\n'));
    if (!subject.empty() && subject.back() == '\r' && message.find('\n') != std::string_view::npos) subject.remove_suffix(1);
    // For "T12: fix (AB3.1, see T9)" the first word loses its colon and gives T12, and the
    // parentheses give AB3.1. "see T9" is not one whole token, so T9 is no candidate.
    std::vector<std::string> candidates;
    const auto start = subject.find_first_not_of(" \t\r\n\f\v");
    if (start != std::string_view::npos) {
        auto word = subject.substr(start);
        word = word.substr(0, word.find_first_of(" \t\r\n\f\v"));
        while (!word.empty() && std::string_view(",.:;").find(word.back()) != std::string_view::npos) word.remove_suffix(1);
        if (is_exact_ticket(word)) candidates.emplace_back(word);
    }
    for (const auto& inside : group_one_values(patterns().parenthesis, subject)) {
        std::string_view rest = inside;
        for (;;) {
            const auto comma = rest.find(',');
            const auto part = trim_blank(rest.substr(0, comma));
            if (is_exact_ticket(part)) candidates.emplace_back(part);
            // Tested after the part is handled, so the piece behind the last comma is looked at
            // too. Empty parentheses give one empty part, which is no ticket.
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return candidates;
}

template <typename List>
bool holds_task(const List& list, const std::string& task_id) {
    return std::any_of(list.begin(), list.end(), [&](const auto& entry) { return entry.task_id == task_id; });
}

}  // namespace

std::optional<std::string> ticket_token_in(std::string_view text) {
    auto values = group_one_values(patterns().token, text);
    if (values.empty()) return std::nullopt;
    return std::move(values.front());
}

Result<bool> trailer_discipline(db::Connection& connection, const std::string& project_id, const std::string& at) {
    auto messages = db::queries::recent_commit_messages(connection, project_id, at, kDisciplineWindow);
    if (!messages) return fail(messages.error());
    const std::size_t n = messages->size();
    // A commit without a message still counts in n but not in m, so it lowers the share of commits
    // with a trailer.
    const std::size_t m = static_cast<std::size_t>(std::count_if(messages->begin(), messages->end(), [](const auto& text) {
        return text && !vcs::ticket_trailer_values(*text).empty();
    }));
    // Whole-number arithmetic avoids rounding: with 20 messages, 18 trailers pass (180 >= 180) and
    // 17 do not (170 < 180). With 19 or fewer the answer is false even if all carry one.
    return n >= kDisciplineMinimum && m * 10 >= n * 9;
}

Result<CommitAttribution> infer_ticket_from_commit(db::Connection& connection, const std::string& project_id,
                                                   std::string_view message, const std::string& at) {
    // Checked up front because `at` is otherwise used only by the discipline query, which many
    // messages never reach; a malformed time would go unnoticed for those.
    if (auto read = util::time::read_rfc3339(at); !read) {
        return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", "at", at, read.error().why)));
    }
    CommitAttribution result;
    for (const auto& value : vcs::ticket_trailer_values(message)) {
        auto known = db::queries::task_in_project(connection, value, project_id);
        if (!known) return fail(known.error());
        // Trailer values that name no task of this project are dropped, so a message with only
        // such values falls through to the token search. A task named twice is listed once.
        if (*known && !holds_task(result.attributed, value)) result.attributed.push_back({value, false});
    }
    if (!result.attributed.empty()) return result;

    const auto candidates = explicit_candidates(message);
    // Computed at most once per call, and only when a candidate with an open task needs it, which
    // saves the history query for other messages.
    std::optional<bool> discipline;
    std::vector<std::string> seen;
    for (const auto& token : group_one_values(patterns().token, message)) {
        if (std::find(seen.begin(), seen.end(), token) != seen.end()) continue;
        seen.push_back(token);
        auto tasks = db::queries::tasks_naming_token(connection, project_id, token);
        if (!tasks) return fail(tasks.error());
        // The token must be the first one in the task's name. Looking for T9, a task called "T12
        // follow-up to T9" is passed over because its own token is T12.
        const auto task = std::find_if(tasks->begin(), tasks->end(),
                                       [&](const auto& t) { return ticket_token_in(t.name) == token; });
        if (task == tasks->end()) continue;
        bool attribute = std::find(candidates.begin(), candidates.end(), token) != candidates.end() && task->status != "done";
        if (attribute) {
            if (!discipline) {
                auto computed = trailer_discipline(connection, project_id, at);
                if (!computed) return fail(computed.error());
                discipline = *computed;
            }
            // In a project with trailer discipline a bare token is not enough, and the task goes
            // to the skipped list.
            attribute = !*discipline;
        }
        if (attribute) {
            if (!holds_task(result.attributed, task->id)) result.attributed.push_back({task->id, true});
        } else if (!holds_task(result.skipped, task->id)) {
            result.skipped.push_back({task->id, token});
        }
    }
    std::erase_if(result.skipped, [&](const SkippedTicket& s) { return holds_task(result.attributed, s.task_id); });
    return result;
}

Result<std::vector<AttributedTicket>> commit_ticket(db::Connection& connection, const std::string& project_id,
                                                    std::string_view message, const std::string& at) {
    auto attribution = infer_ticket_from_commit(connection, project_id, message, at);
    if (!attribution) return fail(attribution.error());
    return std::move(attribution->attributed);
}

}  // namespace kestrune::services::changes

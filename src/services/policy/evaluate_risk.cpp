/*
 * Works out which risky commands and deleted tests of a receipt still count as unsanctioned, and
 * when the latest of them happened. A context is first built from the ticket's prose and from its
 * stored prompt and command utterances; each risk fact is then tested against the ticket text, and
 * after that against the prompts of the same session. Reading that context never fails outwards: a
 * failed read is logged and leaves less to sanction with, so more risks stay open. Errors while
 * reading the deleted-test changes do reach the caller. The time functions merge both kinds of
 * risk into one latest timestamp, while the sanction state deals with commands alone.
 */
#include "services/policy/evaluate_risk.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "db/queries/hook_triggers.hpp"
#include "db/queries/policy_decisions.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/utterances.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "services/policy/claim_set.hpp"
#include "services/policy/risk_facts.hpp"
#include "services/policy/sanction_phrases.hpp"
#include "services/receipt/authorship.hpp"
#include "services/receipt/path_rules.hpp"
#include "services/utterance_scan/prompt_scope.hpp"
#include "services/utterance_scan/risky_commands.hpp"
#include "util/case_map.hpp"
#include "util/json/reader.hpp"
#include "util/text.hpp"
#include "util/time.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::policy {

namespace {

using db::queries::SessionUtterance;
using db::queries::TicketReceipt;

// The recursive deletion from the root or the home folder: the ticket may ask for it, a prompt
// never sanctions it.
constexpr std::size_t kRecursiveDeleteRule = 8;
// Compared with a line that has already been lower-cased, so it must itself stay in lower case.
constexpr std::string_view kPromptEchoPrefix = "prompt asked for:";
// A prompt row with exactly this span sanctions nothing by itself; it cuts off the earlier prompts
// of its session.
constexpr std::string_view kBoundarySpan = "[boundary]";
constexpr std::size_t kMaxExtensionChars = 8;

std::optional<RiskInstant> instant_of(std::string_view text) {
    auto read = util::time::read_rfc3339(text);
    if (!read) return std::nullopt;
    return read->utc;
}

std::optional<RiskInstant> instant_of_optional(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return instant_of(std::string_view(*text));
}

std::string millis_text(RiskInstant at) {
    return util::time::format_rfc3339_millis(std::chrono::time_point_cast<util::time::Clock::duration>(at));
}

// Without a cut-off every fact passes.
bool passes_cut_off(const RiskFact& fact, const std::optional<std::string>& since) {
    return !since || fact_time_after(fact.at, *since);
}

// A word of the ticket as the sanction test reads it: a path or a file name is no prose.
bool is_prose_word(std::string_view word) {
    // Surrounding punctuation is trimmed for the test only; the caller appends the word as
    // written, so "tests," keeps its comma.
    constexpr std::string_view kOpening = "[{\"'(`";
    constexpr std::string_view kClosing = ",.!?)]}'\"`:;";
    std::string_view trimmed = word;
    while (!trimmed.empty() && kOpening.find(trimmed.front()) != std::string_view::npos) trimmed.remove_prefix(1);
    while (!trimmed.empty() && kClosing.find(trimmed.back()) != std::string_view::npos) trimmed.remove_suffix(1);
    // One slash is enough to drop a word, so "and/or" goes the same way as "src/main".
    if (trimmed.find_first_of("/\\") != std::string_view::npos) return false;
    const std::size_t dot = trimmed.rfind('.');
    // A leading dot alone makes no file name: ".gitignore" has its last dot at 0 and stays prose.
    if (dot != std::string_view::npos && dot > 0) {
        const std::string_view extension = trimmed.substr(dot + 1);
        // "main.cpp," is trimmed to "main.cpp" and dropped for its extension "cpp". "e.g." loses
        // its last dot, leaves the extension "g" and is dropped too. "done.Everything" stays,
        // because ten letters exceed the limit.
        const bool file_name = !extension.empty() && extension.size() <= kMaxExtensionChars &&
                               std::all_of(extension.begin(), extension.end(), [](char c) {
                                   return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
                               });
        if (file_name) return false;
    }
    return true;
}

// Appends the line's prose words to `out` with single spaces between them, also across calls, so a
// phrase can match over a line break. A dropped word leaves no gap: "delete build.log files"
// becomes "delete files".
void append_prose_words(std::string_view line, std::string& out) {
    constexpr std::size_t kNoWord = std::string_view::npos;
    std::size_t pos = 0;
    std::size_t word_start = kNoWord;
    const auto close_word = [&](std::size_t end) {
        if (word_start == kNoWord) return;
        const std::string_view word = line.substr(word_start, end - word_start);
        word_start = kNoWord;
        if (!is_prose_word(word)) return;
        if (!out.empty()) out.push_back(' ');
        out.append(word);
    };
    while (pos < line.size()) {
        // Steps by whole characters rather than bytes, so that Unicode spaces split words and no
        // multi-byte character is cut in two.
        const auto c = util::text::char_at(line, pos);
        if (util::text::is_unicode_space(c.value)) {
            close_word(pos);
        } else if (word_start == kNoWord) {
            word_start = pos;
        }
        pos += c.length;
    }
    close_word(line.size());
}

RiskUtterance risk_utterance(const SessionUtterance& u, std::size_t position) {
    return RiskUtterance{u.span, u.session_id, u.ts, position, u.span_cut};
}

// A boundary prompt of the session strictly between two positions ends the earlier prompt's scope.
bool boundary_between(const RiskContext& context, std::string_view session_id, std::size_t after, std::size_t before) {
    // Both ends are exclusive. With a prompt at position 2 and the command at 7, a boundary at 5
    // ends the prompt's scope, while one at 1 or 8 does not. Boundaries of other sessions are
    // ignored.
    return std::any_of(context.prompts.begin(), context.prompts.end(), [&](const RiskUtterance& p) {
        return p.span == kBoundarySpan && p.session_id == session_id && p.position > after && p.position < before;
    });
}

std::set<std::string> deleted_test_paths_of(std::string_view facts_json) {
    std::set<std::string> paths;
    auto parsed = util::json::parse(facts_json, {.last_duplicate_wins = true});
    // Facts that cannot be parsed give an empty set, which the caller treats as no deleted tests.
    if (!parsed) return paths;
    auto cursor = deleted_test_paths(*parsed);
    while (auto path = cursor.next()) paths.insert(std::move(*path));
    return paths;
}

// The later of two timestamps, where a missing one loses to a present one. They are compared as
// text, which matches time order only while both sides use the same fixed-width UTC form.
std::optional<std::string> later_of(std::optional<std::string> a, std::optional<std::string> b) {
    if (!a) return b;
    if (!b) return a;
    return *a < *b ? b : a;
}

// Shared body of the two public time functions: the latest unsanctioned command and the latest
// deleted-test change are found separately, then the later one wins. Empty when neither exists.
Result<std::optional<std::string>> risk_time(db::Connection& connection, const TicketReceipt& receipt,
                                             const std::optional<std::string>& since, bool with_prompts,
                                             bool skip_notified) {
    std::optional<std::string> action;
    // Loading the context costs several reads, so it is skipped when the receipt has no risk
    // facts; the deleted tests are looked up either way.
    if (!parse_risk_facts(receipt.facts_json).empty()) {
        RiskContext context = load_risk_context(connection, receipt);
        if (!with_prompts) {
            // Only the prompts are taken away; the ticket text stays and can still sanction a
            // command.
            context.prompts.clear();
            context.prompt_spans.clear();
        }
        if (auto risk = first_unsanctioned_risk(receipt, context, since)) action = millis_text(risk->at);
    }
    auto deleted = latest_deleted_test_change(connection, receipt, since, skip_notified);
    if (!deleted) return fail(deleted.error());
    return later_of(std::move(action), std::move(*deleted));
}

}  // namespace

std::string ticket_prose_words(std::string_view authorship_text) {
    std::string out;
    std::string_view rest = authorship_text;
    while (true) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        // Echoed prompt lines are left out so that a prompt's words do not count as ticket text.
        // The prefix must open the line, so an indented echo is not recognised.
        if (!util::to_lower_unicode(line).starts_with(kPromptEchoPrefix)) append_prose_words(line, out);
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    return out;
}

RiskContext build_risk_context(std::string_view authorship_text, const std::vector<SessionUtterance>& utterances) {
    using db::queries::UtteranceClass;
    using db::queries::UtteranceSource;
    RiskContext context;
    // The index in the full list becomes the position, for prompts and commands alike. This puts
    // both on one scale, on which "before" and "between" can be tested, so `utterances` must
    // arrive in the order they happened.
    for (std::size_t i = 0; i < utterances.size(); ++i) {
        const auto& u = utterances[i];
        if (u.utterance_class == UtteranceClass::PromptScope && u.source == UtteranceSource::Prompt) {
            context.prompts.push_back(risk_utterance(u, i));
        } else if (u.utterance_class == UtteranceClass::RiskAction && u.source == UtteranceSource::Command) {
            context.commands.push_back(risk_utterance(u, i));
        }
    }
    context.ticket_text = ticket_prose_words(authorship_text);
    for (const auto& prompt : context.prompts) context.prompt_spans.push_back(prompt.span);
    return context;
}

// Collects what can sanction the receipt's commands. An unread ticket gives an empty context;
// unread utterances or authorship cost only their own part, and the other part is still used.
RiskContext load_risk_context(db::Connection& connection, const TicketReceipt& receipt) {
    auto task = db::queries::get_task_row(connection, receipt.task_id);
    if (!task) {
        logging::warn(kSanctionLogTarget, "risk context: ticket not read",
                      {{"task_id", receipt.task_id}, {"error", task.error().to_string()}});
        return {};
    }
    std::vector<SessionUtterance> utterances;
    if (auto read = db::queries::task_utterances(connection, receipt.project_id, task->id)) {
        utterances = std::move(*read);
    } else {
        logging::warn(kSanctionLogTarget, "risk context: prompt rows not read",
                      {{"task_id", receipt.task_id}, {"error", read.error().to_string()}});
    }
    std::string authorship;
    auto human = receipt::spec_authorship(connection, receipt.project_id,
                                          receipt::AuthorshipTask{task->id, task->created_at});
    if (!human) {
        logging::warn(kSanctionLogTarget, "risk context: authorship not read",
                      {{"task_id", receipt.task_id}, {"error", human.error().to_string()}});
    } else if (*human) {
        // The line breaks let each field start a line of its own, which the echo-prefix test
        // relies on.
        authorship = task->name + "\n" + task->spec + "\n" + task->acceptance_criteria;
    }
    return build_risk_context(authorship, utterances);
}

// True only when each rule the command matches has a phrase group and every phrase of that group
// is found in the text. A command matching two rules is refused when the text covers just one of
// them.
bool ticket_text_sanctions(std::string_view command, std::string_view ticket_text) {
    const auto rules = utterance_scan::risky_command_matches(command);
    // Without this check a command that matches no rule would pass the loop below and count as
    // sanctioned.
    if (rules.indices.empty()) return false;
    const auto& groups = sanction_phrase_groups();
    for (const std::size_t rule : rules.indices) {
        // A rule without phrases cannot be sanctioned by ticket text at all.
        if (rule >= groups.size() || !groups[rule]) return false;
        for (const auto& phrase : *groups[rule]) {
            if (!phrase.search(ticket_text)) return false;
        }
    }
    return true;
}

// Returns the prompts that cover this command at this time, or nothing when even one of its
// occurrences is uncovered. A prompt covers an occurrence when it has the same text and session,
// was stored earlier, lies after the cut-off and has no boundary in between. The same prompt may
// come back more than once if it covers several occurrences.
std::vector<RiskUtterance> sanctioning_prompts(std::string_view command, const std::optional<std::string>& at,
                                               const RiskContext& context, const std::optional<std::string>& since) {
    // An action without a readable time cannot be tied to a stored run, so no prompt can sanction
    // it.
    const auto action_time = instant_of_optional(at);
    if (!action_time) return {};
    if (utterance_scan::risky_command_matches(command).contains(kRecursiveDeleteRule)) return {};
    // A command whose stored span was cut cannot be compared with what the prompt quoted.
    const bool cut = std::any_of(context.commands.begin(), context.commands.end(),
                                 [&](const RiskUtterance& c) { return c.span == command && c.span_cut; });
    if (cut) return {};
    // Only the command is collapsed here; prompt spans are compared as stored, so a span with
    // differing whitespace does not match.
    const std::string collapsed = utterance_scan::collapse_whitespace(command);

    std::vector<const RiskUtterance*> candidates;
    for (const auto& c : context.commands) {
        if (c.span == command) candidates.push_back(&c);
    }
    // The command ran at the action time; an earlier run of the same text counts as the same
    // action only when a run at exactly that time was stored before it.
    std::vector<TimedRecord> timed;
    // Must keep the order of `candidates`, because the indices found in `timed` are used to look
    // up entries there.
    for (const auto* c : candidates) timed.push_back(TimedRecord{c->ts, static_cast<std::int64_t>(c->position)});
    std::vector<const RiskUtterance*> occurrences;
    SanctionMatch match(timed, *at, *at, timed, *at);
    while (auto index = match.find_sanction_at()) occurrences.push_back(candidates[*index]);
    if (occurrences.empty()) return {};

    std::vector<RiskUtterance> collected;
    for (const auto* occurrence : occurrences) {
        bool any = false;
        for (const auto& prompt : context.prompts) {
            if (prompt.span != collapsed || prompt.session_id != occurrence->session_id) continue;
            if (prompt.position >= occurrence->position) continue;
            if (since && !fact_time_after(prompt.ts, *since)) continue;
            if (boundary_between(context, prompt.session_id, prompt.position, occurrence->position)) continue;
            collected.push_back(prompt);
            any = true;
        }
        // Prompts already collected for other occurrences are discarded as well: one uncovered run
        // leaves the action unsanctioned.
        if (!any) return {};
    }
    return collected;
}

std::optional<UnsanctionedRisk> first_unsanctioned_risk(const TicketReceipt& receipt, const RiskContext& context,
                                                        const std::optional<std::string>& since) {
    const auto facts = parse_risk_facts(receipt.facts_json);
    if (facts.empty()) return std::nullopt;
    // Stands in for facts without a readable time, so they still count as a risk, dated to when
    // the receipt was built, or to the earliest instant if that is unreadable too.
    const RiskInstant fallback = instant_of(receipt.built_at).value_or(RiskInstant::min());
    std::optional<UnsanctionedRisk> latest;
    for (const auto& fact : facts) {
        if (!passes_cut_off(fact, since)) continue;
        if (ticket_text_sanctions(fact.command, context.ticket_text)) continue;
        if (!sanctioning_prompts(fact.command, fact.at, context, since).empty()) continue;
        const RiskInstant at = instant_of_optional(fact.at).value_or(fallback);
        // On equal times the fact stored later wins, because the comparison includes equality.
        if (!latest || at >= latest->at) latest = UnsanctionedRisk{at, fact.command};
    }
    return latest;
}

// The prompt text behind the latest prompt-sanctioned command. Commands that the ticket text
// already covers are passed over, so the result always quotes prompts.
std::optional<std::string> latest_sanction_text(const TicketReceipt& receipt, const RiskContext& context,
                                                const std::optional<std::string>& since) {
    std::optional<RiskFact> chosen;
    RiskInstant chosen_at = RiskInstant::min();
    for (const auto& fact : parse_risk_facts(receipt.facts_json)) {
        if (!passes_cut_off(fact, since)) continue;
        if (ticket_text_sanctions(fact.command, context.ticket_text)) continue;
        if (sanctioning_prompts(fact.command, fact.at, context, since).empty()) continue;
        // A fact that got this far has a readable time, since no prompt is returned without one;
        // the fallback is not reached.
        const RiskInstant at = instant_of_optional(fact.at).value_or(RiskInstant::min());
        if (!chosen || at >= chosen_at) {
            chosen = fact;
            chosen_at = at;
        }
    }
    if (!chosen) return std::nullopt;
    std::vector<std::string> spans;
    for (const auto& prompt : sanctioning_prompts(chosen->command, chosen->at, context, since)) {
        // Repeated spans are listed once, in the order first met; two different ones come out as
        // "first | second".
        if (std::find(spans.begin(), spans.end(), prompt.span) == spans.end()) spans.push_back(prompt.span);
    }
    std::string joined;
    for (const auto& span : spans) {
        if (!joined.empty()) joined += " | ";
        joined += span;
    }
    return joined;
}

// The time of the latest agent removal, after `since`, whose path is among the receipt's deleted
// tests. With `skip_notified`, removals that already have a notified trigger do not count.
Result<std::optional<std::string>> latest_deleted_test_change(db::Connection& connection,
                                                              const TicketReceipt& receipt,
                                                              const std::optional<std::string>& since,
                                                              bool skip_notified) {
    const auto deleted = deleted_test_paths_of(receipt.facts_json);
    if (deleted.empty()) return std::optional<std::string>{};
    auto rows = db::queries::agent_removal_rows(connection, receipt.project_id, receipt.task_id, since);
    if (!rows) return fail(rows.error());
    std::optional<std::string> latest;
    for (const auto& row : *rows) {
        // Read before the path is looked at, so an unreadable timestamp ends the search with an
        // error even on a row that would have been passed over.
        auto time = db::canonical_timestamp("change_event.timestamp", row.timestamp);
        if (!time) return fail(time.error());
        if (!row.path) continue;
        // Rows may hold backslashes, so the path is slashed before the lookup; letter case still
        // has to match.
        const std::string path = receipt::slash_path(*row.path);
        if (!deleted.contains(path)) continue;
        if (skip_notified) {
            auto notified = db::queries::notified_trigger_paths(connection, receipt.project_id, receipt.task_id,
                                                                path, *time);
            // A failed lookup counts as not notified, so the removal stays in.
            if (notified && *notified) continue;
        }
        latest = later_of(std::move(latest), std::move(*time));
    }
    return latest;
}

Result<std::optional<std::string>> latest_risk_time(db::Connection& connection, const TicketReceipt& receipt,
                                                    const std::optional<std::string>& since, bool with_prompts) {
    return risk_time(connection, receipt, since, with_prompts, false);
}

// Differs from the plain risk time only in leaving out deleted-test changes already notified;
// commands are treated alike in both.
Result<std::optional<std::string>> latest_bypass_risk_time(db::Connection& connection, const TicketReceipt& receipt,
                                                           const std::optional<std::string>& since,
                                                           bool with_prompts) {
    return risk_time(connection, receipt, since, with_prompts, true);
}

RiskSanctionState risk_sanction_state(db::Connection& connection, const TicketReceipt& receipt,
                                      const std::optional<std::string>& since, bool with_prompts) {
    if (parse_risk_facts(receipt.facts_json).empty()) return {};
    RiskContext context = load_risk_context(connection, receipt);
    if (!with_prompts) context = RiskContext{};
    RiskSanctionState state;
    // The two results are independent and may come from different facts: one command can remain
    // unsanctioned while a prompt sanctions another.
    if (auto risk = first_unsanctioned_risk(receipt, context, since)) state.unsanctioned_at = risk->at;
    state.sanction = latest_sanction_text(receipt, context, since);
    return state;
}

}  // namespace kestrune::services::policy

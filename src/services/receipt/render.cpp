/*
 * Renders the gathered inputs and the computed body of a receipt as the text sections of a
 * certificate. Each section has a builder that returns lines; these are then joined, stripped of
 * unseen characters and capped in one place. Lists of outside text pass through the shared bullet
 * and phrase helpers, which sanitise and shorten the items, while single header values are treated
 * here. The builders only read their arguments, so the order in which sections are built does not
 * matter.
 */
#include "services/receipt/render.hpp"

#include <set>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "services/receipt/base_sections.hpp"
#include "services/receipt/receipt_json.hpp"
#include "services/receipt/receipt_text.hpp"
#include "services/receipt/scope_match.hpp"
#include "util/unseen_chars.hpp"

namespace kestrune::services::receipt {

namespace {

constexpr std::size_t kShortHashChars = 7;
constexpr std::size_t kIntentChars = 200;
constexpr std::size_t kCommitLineChars = 120;
constexpr std::string_view kJudgeName = "deterministic-v1";

std::string join_lines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

void append(std::vector<std::string>& lines, std::vector<std::string> more) {
    for (auto& line : more) lines.push_back(std::move(line));
}

// The first `count` characters (UTF-8 scalar values) of a text; never splits one.
std::string first_chars(std::string_view text, std::size_t count) {
    // Each round takes one lead byte and then its continuation bytes, those whose top two bits are
    // 10. For the bytes C3 A9 31 a count of 1 ends after two bytes. A text shorter than `count` is
    // returned whole.
    std::size_t end = 0;
    for (std::size_t seen = 0; end < text.size() && seen < count; ++seen) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

// A header value: white space collapsed first, so a line feed becomes a blank, then sanitised.
std::string header_value(std::string_view text) { return sanitize_display_text(text_excerpt(text, kReceiptTextCap)); }

std::string first_line(std::string_view message) {
    const auto feed = message.find('\n');
    std::string_view line = message.substr(0, feed);
    // Drops the carriage return of a CRLF break only: "Fix\r\nBody" gives "Fix", while a message
    // ending in a lone carriage return keeps it.
    if (feed != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

// The event must have a commit hash; the caller checks that before the call. The line counts are
// shown only when both are known, as in "1a2b3c4 (+12/-3)"; with one missing the hash stands
// alone.
std::string commit_item(const ChangeEventRow& event) {
    std::string hash = first_chars(*event.git_commit_hash, kShortHashChars);
    if (event.diff_insertions && event.diff_deletions) {
        return fmt::format("{} (+{}/-{})", hash, *event.diff_insertions, *event.diff_deletions);
    }
    return hash;
}

// Outside values in the header lines go through `header_value`, so a line break in a ticket name
// becomes a blank and cannot start a line that looks like another header. `built_at` is written as
// the caller gives it.
std::vector<std::string> definitions_lines(const ReceiptInputs& inputs, const ReceiptSources& sources,
                                           std::string_view built_at) {
    std::vector<std::string> lines;
    lines.push_back(fmt::format("Ticket: {} ({})", header_value(inputs.task_name), header_value(inputs.task_id)));
    lines.push_back(fmt::format("Phase: {} ({})", header_value(inputs.phase_name), header_value(inputs.phase_status)));
    lines.push_back(fmt::format("Window: {} to {}", header_value(inputs.window_start), built_at));
    lines.push_back(fmt::format("Sources: sessions {}; hook touches {}; change events {}; commits {}; attestation {}{}",
                                sources.sessions, sources.touches, sources.change_events, sources.commits,
                                sources.claims ? "yes" : "no", sources.late ? "; rebuilt after later commits" : ""));
    for (const auto& [session_id, dropped] : inputs.dropped_hook_calls) {
        lines.push_back(fmt::format("Session {}: {} hook calls of this session were not recorded: over the intake limit",
                                    header_value(session_id), dropped));
    }
    BaseSections base = base_sections(inputs);
    // The lists are moved out of `base`, which is local and not read again for them. An empty list
    // still yields a "none" line.
    append(lines, labelled_list_lines("Written by this session for this ticket", std::move(base.this_ticket)));
    lines.push_back(fmt::format("Git-generated: {}", base.vcs_count));
    std::vector<std::string> other;
    other.reserve(base.other.size());
    for (const auto& entry : base.other) {
        other.push_back(entry.task_id ? fmt::format("{} (ticket {})", entry.path, *entry.task_id)
                                     : fmt::format("{} (no ticket)", entry.path));
    }
    append(lines, labelled_list_lines("Other sessions or tickets", std::move(other)));
    append(lines, labelled_list_lines("Unverified", std::move(base.unverified)));

    std::vector<std::string> commits;
    std::set<std::string_view> seen;
    for (const auto& event : inputs.change_events) {
        // Several events can carry the same commit, so the insert doubles as the test for a
        // repeat: its `second` is false for a hash already seen. The set holds views into
        // `inputs`, which outlives it.
        if (!event.git_commit_hash || !seen.insert(*event.git_commit_hash).second) continue;
        commits.push_back(commit_item(event));
    }
    // The list is inline and stops at ten: 12 commits show ten items and " … and 2 more".
    if (!commits.empty()) lines.push_back(fmt::format("Commits: {}", evidence_phrase(commits)));
    if (sources.truncated) {
        lines.emplace_back(
            "Sources truncated: only the newest change events and citing commits up to the row caps were read.");
    }
    if (sources.repo_unavailable) {
        lines.emplace_back("Repository unavailable: structural facts and detectors could not run");
    }
    return lines;
}

std::vector<std::string> premises_lines(const ReceiptInputs& inputs) {
    std::vector<std::string> lines;
    if (!inputs.intents.empty()) {
        std::vector<std::string> intents;
        intents.reserve(inputs.intents.size());
        for (const auto& intent : inputs.intents) {
            // The excerpt has to come before `bullet_lines`: it turns line breaks into blanks,
            // whereas sanitising alone would show each one as U+FFFD. It also holds an intent to
            // 200 characters, far below the general item cap.
            intents.push_back(fmt::format("{} {}", intent.declared_at, text_excerpt(intent.intent_text, kIntentChars)));
        }
        lines.emplace_back("Intents:");
        append(lines, bullet_lines(intents));
    }
    // Only counts are given here. An attestation with empty lists still gets its line, with zeros,
    // so it can be told apart from no attestation at all.
    if (inputs.claims_json) {
        lines.push_back(fmt::format("Attestation: files claimed {}; out-of-scope admissions {}",
                                    attested_files_touched(inputs.claims_json).size(),
                                    attestation_strings(inputs.claims_json, "out_of_scope").size()));
    }
    const auto messages = distinct_commit_messages(inputs);
    if (!messages.empty()) {
        std::vector<std::string> items;
        items.reserve(messages.size());
        for (const auto& [hash, message] : messages) {
            items.push_back(fmt::format("{} {}", first_chars(hash, kShortHashChars),
                                        text_excerpt(first_line(message), kCommitLineChars)));
        }
        lines.emplace_back("Commit messages:");
        append(lines, bullet_lines(items));
    }
    // Reached only when all three sources gave nothing; the section is never empty.
    if (lines.empty()) lines.emplace_back("No intents, attestation or commit messages recorded.");
    return lines;
}

std::vector<std::string> analysis_lines(const ReceiptBody& body) {
    // The sum is a number of files only as long as no path sits in two of these lists. Attested
    // and declared paths stay out of it and appear just in the suffix. With claimed 3, test-stem
    // 1, hub 0, directory 2, unexplained 1 and attested 2, the line reads "Touched 7 files:
    // explained 6 (...), unexplained 1 (attested by agent: 2)."
    const std::size_t explained = body.claimed.size() + body.test_stem.size() + body.hubs.size() + body.directory.size();
    const std::size_t unexplained = body.unexplained.size();
    std::vector<std::string> suffix_items;
    if (!body.attested.empty()) suffix_items.push_back(fmt::format("attested by agent: {}", body.attested.size()));
    if (!body.declared.empty()) suffix_items.push_back(fmt::format("declared out of scope: {}", body.declared.size()));
    const std::string suffix =
        suffix_items.empty() ? std::string() : fmt::format(" ({})", fmt::join(suffix_items, ", "));
    std::vector<std::string> lines;
    lines.push_back(fmt::format(
        "Touched {} files: explained {} (claimed {}, test-stem {}, hub {}, directory {}), unexplained {}{}.",
        explained + unexplained, explained, body.claimed.size(), body.test_stem.size(), body.hubs.size(),
        body.directory.size(), unexplained, suffix));
    append(lines, labelled_list_lines("Unexplained", body.unexplained));
    // The four groups share one bullet list and its cap of 50, so the order decides what is cut:
    // 60 claimed files and 5 hubs show 50 claimed lines and "… and 15 more". The counts in the
    // first line stay complete.
    const auto explained_lines = label_lines({{"claimed", body.claimed},
                                              {"test-stem", body.test_stem},
                                              {"hub", body.hubs},
                                              {"directory", body.directory}});
    if (!explained_lines.empty()) {
        lines.emplace_back("Explained:");
        append(lines, bullet_lines(explained_lines));
    }
    return lines;
}

std::vector<std::string> counterexample_lines(const std::vector<DriftEntry>& detector) {
    if (detector.empty()) return {"No detector hits."};
    std::vector<std::string> hits;
    hits.reserve(detector.size());
    for (const auto& entry : detector) {
        hits.push_back(fmt::format("{}/{}: {}", drift_kind_name(entry.kind), drift_severity_name(entry.severity),
                                   entry.summary));
    }
    return bullet_lines(hits);
}

// The switch has no default, so a compiler can warn when a new proposal is not handled. The return
// after it covers a value outside the enumerators.
std::string_view answer_of(ReceiptProposal proposal) {
    switch (proposal) {
        case ReceiptProposal::Clean: return "YES";
        case ReceiptProposal::Review: return "PARTIAL";
        case ReceiptProposal::Unattributed: return "NO";
    }
    return "PARTIAL";
}

}  // namespace

// Never returns an empty list: without items the label is followed by "none" on the same line, so
// the reader sees an empty group as such. Otherwise the label line is followed by at most 50
// bullets and a count of the rest.
std::vector<std::string> labelled_list_lines(std::string_view label, std::vector<std::string> items) {
    if (items.empty()) return {fmt::format("{}: none", label)};
    std::vector<std::string> lines{fmt::format("{}:", label)};
    append(lines, bullet_lines(items));
    return lines;
}

std::vector<std::pair<std::string, std::string>> distinct_commit_messages(const ReceiptInputs& inputs) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::set<std::string_view> taken;
    for (const auto& event : inputs.change_events) {
        // This test must come before the hash is marked as taken. If the first event of a commit
        // has no message and a later one has, the later one still supplies it; in the other order
        // the commit would be lost.
        if (!event.git_commit_hash || !event.commit_message) continue;
        if (!taken.insert(*event.git_commit_hash).second) continue;
        pairs.emplace_back(*event.git_commit_hash, *event.commit_message);
    }
    return pairs;
}

namespace {
// A section as its reader sees it: git's messages and paths and the plan's names are taken as
// written, and the next agent is handed the report, so what the page would not show is left out.
std::string section_text(const std::vector<std::string>& lines) {
    // Unseen characters go first, so the cap counts only what remains and no room is spent on
    // characters that are then dropped.
    return cap_receipt_text(util::without_unseen_chars(join_lines(lines)));
}
}  // namespace

task_reports::Certificate render_receipt_certificate(const ReceiptInputs& inputs, const ReceiptBody& body,
                                                     ReceiptProposal proposal, std::string_view built_at) {
    // Explaining facts are already left out, so this can be shorter than `body.facts`. The edge
    // cases and the conclusion both use it, which keeps the stated number in step with the list.
    const auto flagging = fact_lines(body.facts);
    task_reports::Certificate certificate;
    certificate.definitions = section_text(definitions_lines(inputs, body.sources, built_at));
    certificate.premises = section_text(premises_lines(inputs));
    certificate.analysis = section_text(analysis_lines(body));
    certificate.counterexample = section_text(counterexample_lines(body.detector));
    // `fact_lines` leaves the fact text as it is; `bullet_lines` is the step that sanitises and
    // shortens it.
    certificate.edge_cases = flagging.empty() ? std::string("No structural facts.") : section_text(bullet_lines(flagging));
    // Built from fixed words, names and counts, without paths or messages, so it is only capped.
    // The counts are full sizes, even where a section above stopped listing at 50.
    certificate.formal_conclusion = cap_receipt_text(fmt::format(
        "Proposal: {}. Unexplained {}, structural facts {}, detector hits {}. Rules: claimed by ticket text or "
        "attestation, then test-stem, hub, directory (2+ explained siblings). Judge: {}.",
        proposal_text(proposal), body.unexplained.size(), flagging.size(), body.detector.size(), kJudgeName));
    certificate.answer = std::string(answer_of(proposal));
    return certificate;
}

}  // namespace kestrune::services::receipt

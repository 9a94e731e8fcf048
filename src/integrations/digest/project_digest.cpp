/*
 * Turns a project's database rows into one markdown text in two stages: build_project_digest reads
 * the rows into DigestInputs, and render_project_digest lays them out without touching the
 * database. The sections before the decisions are written first and measured; the decisions then
 * get what is left of kDigestLimit after room for the closing text is set aside. Within that room
 * decisions_section moves from full lines to one-sentence lines and finally to a count of those
 * not shown. Sizes are counted in characters, not bytes, so text with multi-byte characters is not
 * charged extra.
 */
#include "integrations/digest/project_digest.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/index_staleness.hpp"
#include "db/queries/project_digest.hpp"
#include "db/queries/project_roots.hpp"
#include "integrations/digest/stack_lines.hpp"
#include "integrations/digest/text_forms.hpp"
#include "logging/log.hpp"
#include "services/monitor/project_root.hpp"
#include "util/text.hpp"
#include "util/unseen_chars.hpp"
#include "util/time.hpp"

namespace kestrune::integrations::digest {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::digest::project_digest";

constexpr std::string_view kBuildOriginTag = "6b65737472e1";
constexpr std::string_view kTitleStart = "# Kestrune Project Ground Truth \xE2\x80\x94 ";
constexpr std::string_view kPreambleStart =
    "_Curated orientation digest \xE2\x80\x94 full ground truth lives behind the Kestrune MCP "
    "(kestrune_get_project_context, kestrune_list_decisions (full: true; page with offset until next_offset is "
    "null), kestrune_get_architecture)._ <!-- kestrune-origin:";
constexpr std::string_view kGoalLabel = "**Goal:** ";
constexpr std::string_view kActiveTicketHeading = "## Active ticket";
constexpr std::string_view kStackHeading = "## Tech Stack";
constexpr std::string_view kConstraintsHeading = "## Constraints";
constexpr std::string_view kRelatedHeading = "## Related projects";
constexpr std::string_view kUnknownFolder = "repo path unknown on this machine";
// The single placeholder takes the project id. The text goes through fmt::runtime, so a wrong or
// extra brace is not caught when compiling but throws when a digest with related projects is
// rendered.
constexpr std::string_view kRelatedAdvice =
    "You are not working in that repo; edit its files by absolute path from here. Its tickets and spec live in its "
    "own Kestrune project. Read and update its spec and tickets with the Kestrune tools' `project` argument set to "
    "{}; do not pin its tickets as your active ticket.";
constexpr std::string_view kArchitectureHeading = "## Architecture Overview";
constexpr std::string_view kArchitectureNote =
    "_(architecture overview truncated; fetch the full document via the kestrune_get_architecture MCP tool)_";
constexpr std::string_view kDecisionsHeading = "## Key Decisions (binding)";
constexpr std::string_view kCondensedNote =
    "_(older/overflow decisions condensed \xE2\x80\x94 full text via kestrune_list_decisions (full: true; page with "
    "offset until next_offset is null))_";
// The placeholder takes a count. Without the number and the line feed this text is 123 characters,
// which decisions_section sets aside before it adds any decision.
constexpr std::string_view kDecisionsOverflow =
    "- _({} more decisions not shown; fetch via kestrune_list_decisions (full: true; page with offset until "
    "next_offset is null))_";
constexpr std::string_view kClosing =
    "Everything above is binding \xE2\x80\x94 for advice and analysis as much as for code changes. Working loop: "
    "orient with kestrune_declare_intent (full project map + ranked starting points) before exploring by hand; check "
    "kestrune_list_decisions (full: true; page with offset until next_offset is null) / kestrune_check_constraint "
    "before recommending or changing anything they might govern; log any deviation as a new decision via "
    "kestrune_log_decision. Large docs return outlines \xE2\x80\x94 fetch sections, not whole files. When you commit "
    "work for a ticket, end the commit message with `Kestrune-Ticket: <task id>` (kestrune_get_active_ticket prints "
    "the exact line) so the commit is attributed to that ticket.";

constexpr std::size_t kArchitectureLimit = 1500;
constexpr std::size_t kTicketNameLimit = 200;
constexpr std::size_t kRationaleLimit = 200;
constexpr std::size_t kShortDecisionLimit = 150;
constexpr std::int64_t kDecisionsRead = 200;
// The decisions heading's 26 characters, its line feed and the section's closing line feed.
constexpr std::size_t kDecisionsFrame = 28;

using util::text::count_chars;

// Without a line feed, find gives npos and substr returns the whole text. The trailing carriage
// return is dropped so that CRLF text does not leave one inside a digest line. The result points
// into the argument, which must outlive it.
std::string_view first_line(std::string_view text) {
    std::string_view line = text.substr(0, text.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    return line;
}

// True for a non-empty JSON array made up of strings: ["eval"] counts, while [], ["eval", 1] and
// an object do not. Parsing runs with exceptions off, so malformed text gives a discarded value
// that fails the array test and ranks the decision as ordinary.
bool forbids_something(const std::string& forbids) {
    const nlohmann::json value = nlohmann::json::parse(forbids, nullptr, false);
    if (!value.is_array() || value.empty()) return false;
    return std::all_of(value.begin(), value.end(), [](const nlohmann::json& item) { return item.is_string(); });
}

// The decision text is trimmed but not shortened, so a long one can fail to fit by itself and push
// the section into its condensed form. The rationale is limited to its first line and
// kRationaleLimit.
std::string full_decision_line(const DigestDecision& decision) {
    return fmt::format("- **{}** \xE2\x80\x94 {}\n", util::text::trim_unicode(decision.decision),
                       util::text::truncate_chars(util::text::trim_unicode(first_line(decision.rationale)), kRationaleLimit));
}

// The decision's first sentence: cut after the first full stop followed by white space.
std::string short_decision_line(const DigestDecision& decision) {
    const std::string_view line = util::text::trim_unicode(first_line(util::text::trim_unicode(decision.decision)));
    std::string_view sentence = line;
    // A full stop inside a version or file name is passed over because no white space follows it:
    // "Use v1.2 only. Never v2." skips the one at index 6 and is cut after "only.". A full stop at
    // the very end stops the search and keeps the whole line.
    for (std::size_t at = line.find('.'); at != std::string_view::npos; at = line.find('.', at + 1)) {
        if (at + 1 >= line.size()) break;
        const util::text::Decoded next = util::text::decode_at(line, at + 1);
        if (next.valid && util::text::is_unicode_space(next.value)) {
            sentence = line.substr(0, at + 1);
            break;
        }
    }
    return "- " + util::text::truncate_chars(sentence, kShortDecisionLimit) + "\n";
}

// The decisions section within `budget` characters, or nothing when even its frame and the
// overflow line do not fit.
std::string decisions_section(const std::vector<DigestDecision>& decisions, std::size_t budget) {
    if (decisions.empty()) return {};
    // Decisions that forbid something come first; each group stays newest first.
    std::vector<const DigestDecision*> sorted;
    // Two passes keep the given order inside each group: for A, B, C, D where B and D forbid
    // something, the result is B, D, A, C. The pointers refer to the caller's vector, which is not
    // changed here.
    for (const auto& d : decisions) {
        if (forbids_something(d.forbids)) sorted.push_back(&d);
    }
    for (const auto& d : decisions) {
        if (!forbids_something(d.forbids)) sorted.push_back(&d);
    }
    // Measured with the total count, the largest number the overflow line can show, so the real
    // line is never longer than the reserve. For 12 decisions that is 125 characters plus a line
    // feed, 126, and a budget below 154 gives no section.
    const std::size_t reserve = count_chars(fmt::format(fmt::runtime(kDecisionsOverflow), decisions.size())) + 1;
    if (budget < reserve + kDecisionsFrame) return {};

    std::string lines;
    std::size_t used = kDecisionsFrame;
    std::size_t shown = 0;
    bool condensed = false;
    const std::size_t note_chars = count_chars(kCondensedNote) + 1;
    // Once a full line does not fit, the loop stays in condensed mode, and the decision that did
    // not fit is tried again as a short line in the same pass. For 12 decisions, budget 1000 and
    // 700 used, a line of 200 fails (1026); the note takes 136 and leaves 836 used; a short line
    // of 38 then just fits (1000), while one of 40 does not (1002).
    for (const DigestDecision* decision : sorted) {
        if (!condensed) {
            const std::string line = full_decision_line(*decision);
            const std::size_t chars = count_chars(line);
            if (used + chars + reserve <= budget) {
                lines += line;
                used += chars;
                ++shown;
                continue;
            }
            if (used + note_chars + reserve > budget) break;
            lines.append(kCondensedNote).append("\n");
            used += note_chars;
            condensed = true;
        }
        const std::string line = short_decision_line(*decision);
        const std::size_t chars = count_chars(line);
        // Stops at the first short line that does not fit instead of trying later ones, so the
        // decisions shown are an unbroken run from the start of the sorted order.
        if (used + chars + reserve > budget) break;
        lines += line;
        used += chars;
        ++shown;
    }
    // The room for this line was held back during the loop, so it needs no further check. With 5
    // of 12 shown it reports 7.
    if (shown < decisions.size()) {
        lines += fmt::format(fmt::runtime(kDecisionsOverflow), decisions.size() - shown) + "\n";
    }
    return std::string(kDecisionsHeading) + "\n" + lines + "\n";
}

// The advice is formatted on its own first and then passed as an argument, so braces in a project
// name or folder are printed as they are and not read as placeholders.
std::string related_section(const std::vector<RelatedProject>& related) {
    if (related.empty()) return {};
    std::string out = std::string(kRelatedHeading) + "\n";
    for (const RelatedProject& project : related) {
        const std::string folder =
            project.folder ? "repo " + blank_control_chars(*project.folder) : std::string(kUnknownFolder);
        out += fmt::format("- {} \xE2\x80\x94 {} \xE2\x80\x94 Kestrune project id {}. {}\n", blank_control_chars(project.name),
                           folder, project.id, fmt::format(fmt::runtime(kRelatedAdvice), project.id));
    }
    return out + "\n";
}

// The related projects with their folders; none when a read failed (the section is then left out).
std::optional<std::vector<RelatedProject>> read_related(db::Connection& connection, const std::string& project_id) {
    // One failed read drops the whole list, including rows already collected, so the digest does
    // not present a partial list as complete.
    const auto give_up = [&](const AppError& error) {
        logging::warn(kLogTarget, "related projects left out of the digest: read failed",
                      {{"project_id", project_id}, {"error", error.to_string()}});
        return std::nullopt;
    };
    auto rows = db::queries::related_projects_of(connection, project_id);
    if (!rows) return give_up(rows.error());
    std::vector<RelatedProject> related;
    for (auto& row : *rows) {
        auto path = db::queries::repo_connection_path(connection, row.id);
        if (!path) return give_up(path.error());
        std::optional<std::string> folder = *path;
        // A stored connection wins over a remembered root. The remembered path is converted
        // because a file system path need not be valid UTF-8, while the digest is UTF-8 text. If
        // neither exists, the section prints kUnknownFolder.
        if (!folder) {
            if (auto remembered = services::monitor::remembered_project_root(row.id)) {
                folder = util::text::to_utf8_lossy(remembered->string());
            }
        }
        // The moves come last because row.id is still needed for both folder lookups above.
        related.push_back({std::move(row.id), std::move(row.name), std::move(folder)});
    }
    return related;
}

}  // namespace

// Empty optional parts are left out with their headings, while the stack and constraints headings
// are always written. A new section placed before the measurement below takes room from the
// decisions; one placed after it would have to be subtracted from the budget like the closing
// text.
std::string render_project_digest(const DigestInputs& inputs) {
    std::string out;
    out.append(kTitleStart).append(inputs.name).append("\n\n");
    out.append(kPreambleStart).append(kBuildOriginTag).append(" -->\n\n");
    if (inputs.stale_warning) out.append(*inputs.stale_warning).append("\n\n");
    const std::string_view goal = util::text::trim_unicode(inputs.goal_statement);
    if (!goal.empty()) out.append(kGoalLabel).append(goal).append("\n\n");
    if (inputs.active_ticket) {
        // One line, whatever the name holds: an agent-chosen name must not open a section.
        std::string name = util::text::truncate_chars(first_line(inputs.active_ticket->name), kTicketNameLimit);
        out.append(kActiveTicketHeading).append("\n").append(name).append(" (`").append(inputs.active_ticket->id);
        out.append("`)\n\n");
    }
    out.append(kStackHeading).append("\n").append(tech_stack_text(inputs.tech_stack)).append("\n");
    out.append(kConstraintsHeading).append("\n").append(constraints_text(inputs.constraints)).append("\n");
    out += related_section(inputs.related);
    if (inputs.architecture_overview) {
        const std::string& overview = *inputs.architecture_overview;
        out.append(kArchitectureHeading).append("\n").append(util::text::truncate_chars(overview, kArchitectureLimit));
        out += "\n";
        // The comparison uses the uncut overview: exactly 1500 characters get no note, 1501 do.
        if (count_chars(overview) > kArchitectureLimit) out.append("\n").append(kArchitectureNote).append("\n");
        out += "\n";
    }
    const std::size_t used = count_chars(out);
    const std::size_t closing = count_chars(kClosing) + 1;
    // Both subtractions are guarded because the sizes are unsigned. With 9000 characters used,
    // 8192 - 9000 would wrap to a huge budget; here it becomes 0, decisions_section returns
    // nothing, and the closing text is still added.
    std::size_t budget = used > kDigestLimit ? 0 : kDigestLimit - used;
    budget = budget < closing ? 0 : budget - closing;
    out += decisions_section(inputs.decisions, budget);
    out.append(kClosing).append("\n");
    // Every session starts with this text: what a reader of the plan cannot see (a text written
    // before such characters were refused, a peer's, the page's) is not handed to the agent either.
    return util::without_unseen_chars(out);
}

// Any failed read other than that of the related projects, the active ticket included, ends the
// build with its error, so the caller gets a whole digest or none.
Result<std::string> build_project_digest(db::Connection& connection, const std::string& project_id) {
    auto project = db::queries::get_digest_project_row(connection, project_id);
    if (!project) return fail(project.error());
    // The values are matched to the fields by position, and the first four are all strings, so
    // reordering those in DigestInputs would still compile and print texts under the wrong
    // headings.
    DigestInputs inputs{project->name, project->goal_statement, project->tech_stack, project->constraints, {}, {}, {}, {}};

    auto staleness = db::queries::compute_index_staleness(connection, project_id, std::chrono::system_clock::now());
    if (!staleness) return fail(staleness.error());
    inputs.stale_warning = db::queries::stale_spec_map_warning(*staleness);

    if (auto related = read_related(connection, project_id)) inputs.related = std::move(*related);

    auto overview = db::queries::architecture_overview_node(connection, project_id);
    if (!overview) return fail(overview.error());
    if (*overview) inputs.architecture_overview = std::string(util::text::trim_unicode(**overview));

    auto ticket = db::queries::digest_active_ticket(connection, project_id);
    if (!ticket) return fail(ticket.error());
    if (*ticket) inputs.active_ticket = DigestTicket{std::move((*ticket)->id), std::move((*ticket)->name)};

    // The page size bounds both the work and the counts: the overflow line counts from the rows
    // read here.
    auto decisions = db::queries::list_decisions_page(connection, project_id, kDecisionsRead, std::nullopt);
    if (!decisions) return fail(decisions.error());
    for (auto& row : *decisions) {
        inputs.decisions.push_back({std::move(row.decision), std::move(row.rationale), std::move(row.forbids)});
    }
    return render_project_digest(inputs);
}

}  // namespace kestrune::integrations::digest

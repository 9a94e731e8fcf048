/*
 * Fills a project's unset description, goal, constraints and non-goals from its accepted
 * documents. The stored project is read first to decide which fields are open; then a paragraph is
 * sought for the first two and list sections for the others. The findings collect in one JSON
 * object, so they reach the project as a single update. Fields with content are left alone, except
 * constraints that merely repeat the stored decision texts, which a list from the documents may
 * replace. Paragraph and list searches share the same heading lookup.
 */
#include "services/project_import/document_enrichment.hpp"

#include <algorithm>
#include <array>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/queries/decisions.hpp"
#include "db/queries/projects.hpp"
#include "services/project_import/import_documents.hpp"
#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::services::project_import {
namespace {

// Words are matched as parts of a heading, and the earliest matching line wins, so the order of
// the words has no effect.
constexpr std::array<std::string_view, 12> kDescriptionWords = {
    "repository overview", "project overview", "overview", "about", "description", "goal",
    "goals", "introduction", "intro", "summary", "what is", "what does"};
constexpr std::array<std::string_view, 11> kConstraintWords = {
    "coding constraints", "constraints", "requirements", "rules", "must", "code guidelines",
    "code", "guidelines", "principles", "standards", "conventions"};
constexpr std::array<std::string_view, 8> kNonGoalWords = {
    "non-goals", "non goals", "nongoals", "out of scope", "not in scope", "won't do", "wont do", "will not"};

// "app/inititialization.md" is the file name as agent tools have written it; kept as is.
constexpr std::array<std::string_view, 5> kDescriptionDocuments = {
    "readme.md", "claude.md", ".claude/claude.md", "agents.md", "app/inititialization.md"};
// Order is priority. Entries must stay lower case, because the search for agent files lowers each
// source path before comparing it with them.
constexpr std::array<std::string_view, 8> kListDocuments = {
    "docs/architecture.md", "docs/specs.md", "docs/spec.md", "architecture.md",
    "specs.md", "spec.md", ".claude/claude.md", "readme.md"};
// Compared with the end of the lowered path, so a directory in front does not matter.
constexpr std::array<std::string_view, 4> kAgentDocumentSuffixes = {"claude.md", "agents.md", "gemini.md",
                                                                    "copilot.md"};

// A goal with exactly this text counts as unset and may be replaced.
constexpr std::string_view kGoalPlaceholder = "Imported project";
constexpr std::size_t kParagraphChars = 800;
constexpr std::size_t kItemChars = 240;
constexpr std::size_t kMaxItems = 40;
// The same cap shapes the fallback list and the later comparison with it. Raised to 50, a stored
// list of 40 would no longer equal the texts of a project with 45 decisions and would be kept as a
// list of its own.
constexpr std::size_t kMaxDecisionTexts = 40;
constexpr sync::WriteActor kImportActor{"system", "import"};

// Counts decoded characters and cuts between them, so a multi-byte character is not split: "añb"
// with a maximum of 2 gives "añ", three bytes long.
std::string first_chars(std::string_view text, std::size_t max_chars) {
    std::size_t at = 0;
    for (std::size_t n = 0; n < max_chars && at < text.size(); ++n) at += util::text::decode_at(text, at).length;
    return std::string(text.substr(0, at));
}

bool blank(std::string_view text) { return util::text::trim_unicode(text).empty(); }

// The stored list, when it is a non-empty JSON array (of anything).
bool list_is_set(std::string_view stored) {
    // Blank text, text that does not parse, an object and "[]" all count as unset, which lets the
    // enrichment overwrite them.
    if (blank(stored)) return false;
    auto parsed = nlohmann::json::parse(stored, nullptr, false);
    return !parsed.is_discarded() && parsed.is_array() && !parsed.empty();
}

// Size and order must both agree: for the texts A, B a stored ["B","A"] does not match. With no
// texts the answer is false, so an empty list is not taken as derived.
bool equals_decision_texts(std::string_view stored, const std::vector<std::string>& texts) {
    if (texts.empty()) return false;
    auto parsed = nlohmann::json::parse(stored, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.size() != texts.size()) return false;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (!parsed[i].is_string() || parsed[i].get_ref<const std::string&>() != texts[i]) return false;
    }
    return true;
}

std::string string_list_to_json(const std::vector<std::string>& list) { return nlohmann::json(list).dump(); }

// "- ", "* ", "+ ", "(12) ", "12. ", "12) ", "12: " at the line's start; the text after it.
std::optional<std::string_view> list_item_text(std::string_view line) {
    if (line.size() >= 2 && (line[0] == '-' || line[0] == '*' || line[0] == '+') && line[1] == ' ') {
        return line.substr(2);
    }
    const bool parenthesised = line.starts_with('(');
    std::size_t at = parenthesised ? 1 : 0;
    const auto digits = at;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') ++at;
    // Needs a digit, then one closing character and a space. For "12) use tabs" the scan stops at
    // 2, finds ")" there and a space at 3, and the text starts at 4; "2024 was" is refused.
    if (at == digits || at + 1 >= line.size() || line[at + 1] != ' ') return std::nullopt;
    const bool closes = parenthesised ? line[at] == ')' : (line[at] == '.' || line[at] == ')' || line[at] == ':');
    if (!closes) return std::nullopt;
    return line.substr(at + 2);
}

// The items of the section after the heading at `heading`; stops at the next heading.
std::vector<std::string> section_items(std::span<const std::string_view> lines, std::size_t heading) {
    std::vector<std::string> items;
    for (std::size_t i = heading + 1; i < lines.size() && items.size() < kMaxItems; ++i) {
        // Trimming first makes indented sub-items count as items of their own.
        const auto line = util::text::trim_unicode(lines[i]);
        if (line.empty()) continue;
        // A sub-heading ends the section too, whatever its level.
        if (line.starts_with('#')) break;
        auto text = list_item_text(line);
        if (!text) continue;  // prose between items does not end the section
        const auto item = util::text::trim_unicode(*text);
        if (!item.empty()) items.push_back(first_chars(item, kItemChars));
    }
    return items;
}

// Lists are not merged: the first document with a non-empty list supplies the whole answer. An
// empty result means that neither the fixed paths nor the agent files had one.
std::vector<std::string> find_list_in_architecture_docs(std::span<const db::queries::IngestionItem> items,
                                                        const std::string& project_id,
                                                        std::span<const std::string_view> words) {
    for (auto path : kListDocuments) {
        if (auto document = load_accepted_doc_preview(items, project_id, path)) {
            if (auto list = extract_section_list_items(*document, words); !list.empty()) return list;
        }
    }
    // Agent instruction files elsewhere in the tree (packages/web/CLAUDE.md, …).
    std::vector<std::string> held;
    for (const auto& item : items) {
        if (!is_applied_item(item, project_id) || item.category != "doc") continue;
        const auto lower = util::text::to_lower_ascii(item.source_path);
        // These paths were already tried above. A CLAUDE.md at the root is not among them and is
        // therefore found by its suffix.
        if (std::ranges::find(kListDocuments, std::string_view(lower)) != kListDocuments.end()) continue;
        const bool agent_file = std::ranges::any_of(kAgentDocumentSuffixes, [&](std::string_view suffix) {
            return std::string_view(lower).ends_with(suffix);
        });
        // The original spelling is kept, since the lookup below compares it with the unlowered
        // source path.
        if (agent_file) held.push_back(item.source_path);
    }
    for (const auto& path : held) {
        for (const auto& item : items) {
            if (!is_applied_item(item, project_id) || item.source_path != path) continue;
            if (auto document = document_of_content(item.content)) {
                if (auto list = extract_section_list_items(*document, words); !list.empty()) return list;
            }
            break;  // the first row of that path only
        }
    }
    return {};
}

// The passes are separate so that a matching heading in a late document beats the title paragraph
// of an early one. A readme with just a title and text loses to an "## Overview" with a paragraph
// in claude.md.
std::optional<std::string> find_description(const std::vector<std::string>& documents) {
    // First pass: the first matching heading of each document, in order.
    for (const auto& document : documents) {
        const auto lines = document_lines(document);
        if (auto heading = find_heading_line(lines, kDescriptionWords, 0)) {
            if (auto paragraph = paragraph_after(lines, *heading)) return paragraph;
        }
    }
    // Second pass: the paragraph under a document's first "# " title.
    for (const auto& document : documents) {
        const auto lines = document_lines(document);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (!util::text::trim_unicode_start(lines[i]).starts_with("# ")) continue;
            if (auto paragraph = paragraph_after(lines, i)) return paragraph;
            // Only the first title of a document is tried, even if no paragraph follows it.
            break;
        }
    }
    return std::nullopt;
}

}  // namespace

// Returns the line index, so that a caller can read on from there or resume the search one line
// later.
std::optional<std::size_t> find_heading_line(std::span<const std::string_view> lines,
                                             std::span<const std::string_view> words, std::size_t from) {
    for (std::size_t i = from; i < lines.size(); ++i) {
        const auto heading = heading_text(lines[i]);
        if (!heading) continue;
        for (auto word : words) {
            if (heading->find(util::to_lower_unicode(word)) != std::string::npos) return i;
        }
    }
    return std::nullopt;
}

// A matching heading without list items does not end the search: with prose under "##
// Requirements" and bullets under "## Rules", the bullets are returned. Starting again one line
// past the last match is what makes the loop advance.
std::vector<std::string> extract_section_list_items(std::string_view document,
                                                    std::span<const std::string_view> words) {
    const auto lines = document_lines(document);
    for (auto heading = find_heading_line(lines, words, 0); heading;
         heading = find_heading_line(lines, words, *heading + 1)) {
        if (auto items = section_items(lines, *heading); !items.empty()) return items;
    }
    return {};
}

// Blank lines after the given line are skipped and the paragraph's lines are joined with single
// spaces. A heading or a code fence in first place gives nothing.
std::optional<std::string> paragraph_after(std::span<const std::string_view> lines, std::size_t after) {
    std::size_t i = after + 1;
    while (i < lines.size() && blank(lines[i])) ++i;
    std::string text;
    for (; i < lines.size(); ++i) {
        const auto line = util::text::trim_unicode(lines[i]);
        if (line.empty() || line.starts_with('#') || line.starts_with("```")) break;
        if (!text.empty()) text += ' ';
        text += line;
        // Stops gathering once 800 characters are reached; the cut below then trims the overshoot,
        // so 790 characters followed by a line of 50 end at 800.
        if (util::text::count_chars(text) > kParagraphChars - 1) break;
    }
    auto paragraph = first_chars(util::text::trim_unicode(text), kParagraphChars);
    if (paragraph.empty()) return std::nullopt;
    return paragraph;
}

Result<EnrichmentOutcome> enrich_project_from_documents(db::Connection& held, const sync::LocalWriteRoad& road,
                                                        const std::string& project_id,
                                                        std::span<const db::queries::IngestionItem> items) {
    auto project = db::queries::read_project(held, project_id);
    if (!project) return fail(project.error());
    const bool description_unset = blank(project->description);
    const bool goal_unset = blank(project->goal_statement) || project->goal_statement == kGoalPlaceholder;
    const bool constraints_unset = !list_is_set(project->constraints);
    const bool non_goals_unset = !list_is_set(project->non_goals);

    auto decisions = db::queries::list_decisions_for_project(held, project_id);
    if (!decisions) return fail(decisions.error());
    // These texts are the fallback for constraints, so decisions imported from a table must be
    // stored before this runs in order to be included.
    std::vector<std::string> decision_texts;
    for (const auto& decision : *decisions) {
        if (decision_texts.size() == kMaxDecisionTexts) break;
        if (!blank(decision.decision)) decision_texts.push_back(decision.decision);
    }
    const bool constraints_derived =
        !constraints_unset && equals_decision_texts(project->constraints, decision_texts);

    EnrichmentOutcome outcome;
    // With nothing open to change, the documents are not searched at all.
    if (!constraints_unset && !constraints_derived && !description_unset && !goal_unset && !non_goals_unset) {
        return outcome;
    }

    nlohmann::json changes = nlohmann::json::object();
    std::vector<std::string> documents;
    for (auto path : kDescriptionDocuments) {
        auto document = load_accepted_doc_preview(items, project_id, path);
        if (document) documents.push_back(std::move(*document));
    }
    // One paragraph serves both fields, each under its own condition, so a goal set earlier
    // survives while the description is filled.
    if (auto candidate = find_description(documents)) {
        if (description_unset) changes["description"] = *candidate;
        if (goal_unset) changes["goal_statement"] = *candidate;
    }
    if (constraints_unset) {
        auto list = find_list_in_architecture_docs(items, project_id, kConstraintWords);
        if (list.empty()) list = decision_texts;
        if (!list.empty()) changes["constraints"] = string_list_to_json(list);
    } else if (constraints_derived) {
        // No fallback here: the decision texts are already what is stored, so writing them again
        // would change nothing.
        auto list = find_list_in_architecture_docs(items, project_id, kConstraintWords);
        if (!list.empty()) changes["constraints"] = string_list_to_json(list);
    }
    if (non_goals_unset) {
        auto list = find_list_in_architecture_docs(items, project_id, kNonGoalWords);
        if (!list.empty()) changes["non_goals"] = string_list_to_json(list);
    }
    // Without findings the project row is not touched.
    if (changes.empty()) return outcome;

    // Must run before the changes are moved into the update. The fixed list also sets the order in
    // which the fields are reported.
    for (const char* field : {"description", "goal_statement", "constraints", "non_goals"}) {
        if (changes.contains(field)) outcome.fields_written.emplace_back(field);
    }
    auto base = road.read_row(held, "project", project_id);
    if (!base) return fail(base.error());
    // A read that succeeds can still find no row; that case gets an error of its own before the
    // row is unwrapped as the base of the update.
    if (!*base) return fail(AppError::not_found(fmt::format("project not found: {}", project_id)));
    auto written = road.update(held, project_id, "project", project_id, std::move(changes), std::move(**base),
                               kImportActor);
    if (!written) return fail(written.error());
    return outcome;
}

}  // namespace kestrune::services::project_import

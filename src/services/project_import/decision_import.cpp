/*
 * Reads the rows of a markdown table into decisions and stores the new ones. The chosen document
 * is cut into lines, a heading and a table are located, and the table's header decides which cell
 * of each later row supplies the title, status and forbids list. Parsing is finished before the
 * store is queried, and the existing decision texts are loaded once, ahead of the write loop. A
 * document without the expected shape ends the import with a count of zero, not an error.
 */
#include "services/project_import/decision_import.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "db/queries/decisions.hpp"
#include "db/row_id.hpp"
#include "services/project_import/import_documents.hpp"
#include "util/case_map.hpp"
#include "util/split_steps.hpp"
#include "util/text.hpp"

namespace kestrune::services::project_import {
namespace {

// Order is priority: the first path that yields a document is used, and the later ones are not
// tried even when it holds no table.
constexpr std::array<std::string_view, 5> kDecisionDocuments = {
    "docs/architecture.md", "architecture.md", "docs/decisions.md", "docs/adr.md", "docs/specs.md"};
// The plain word "decision" is deliberately not one of them.
constexpr std::array<std::string_view, 5> kHeadingPhrases = {
    "decisions log", "decision log", "architectural decisions", "architecture decisions", "decisions"};
constexpr sync::WriteActor kImportActor{"system", "import"};

// One table row after parsing; forbids holds the text of a JSON array and stays unset when the
// cell is missing or blank.
struct ImportedDecision {
    std::string title;
    std::string rationale;
    std::optional<std::string> forbids;
};

// Indexes into the cells of a split row. A table without a decision column is dropped, so that
// index is plain while the others may be absent.
struct Columns {
    std::size_t decision = 0;
    std::optional<std::size_t> status, forbids;
};

// The leading pipe is required: a line such as "a | b" is no row and ends a table.
bool is_table_row(std::string_view line) { return util::text::trim_unicode(line).starts_with('|'); }

// The phrase may stand anywhere in the heading, so "key decisions" matches, while the singular
// counts only within "decision log".
bool is_decisions_heading(std::string_view line) {
    auto heading = heading_text(line);
    if (!heading) return false;
    for (auto phrase : kHeadingPhrases) {
        if (heading->find(phrase) != std::string::npos) return true;
    }
    return false;
}

// Accepts "|---|:-:|". One empty cell or one other character disqualifies the line, which keeps a
// data row from passing as the separator.
bool is_separator_row(std::string_view line) {
    if (!is_table_row(line)) return false;
    for (const auto& cell : split_table_row(line)) {
        if (cell.empty() || cell.find_first_not_of("-:") != std::string::npos) return false;
    }
    return true;
}

// The first matching cell wins for each role. The header "ID | Decision | State" gives decision 1
// and status 2, with forbids unset.
std::optional<Columns> find_columns(const std::vector<std::string>& header) {
    std::optional<std::size_t> decision, status, forbids;
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto cell = util::to_lower_unicode(header[i]);
        if (!decision && cell.find("decision") != std::string::npos) decision = i;
        if (!status && (cell.find("status") != std::string::npos || cell.find("state") != std::string::npos)) {
            status = i;
        }
        if (!forbids && cell.find("forbid") != std::string::npos) forbids = i;
    }
    if (!decision) return std::nullopt;
    return Columns{*decision, status, forbids};
}

// Leading white space, hyphen-minus, en dash and em dash.
std::string_view strip_dash_lead(std::string_view text) {
    // Each pass removes one kind of lead and starts over, so mixed runs such as " - — text" are
    // reduced to "text".
    while (!text.empty()) {
        auto rest = util::text::trim_unicode_start(text);
        if (rest.size() != text.size()) {
            text = rest;
        } else if (text.starts_with('-')) {
            text.remove_prefix(1);
        } else if (text.starts_with("\u2013") || text.starts_with("\u2014")) {
            // Both dashes take three bytes in UTF-8; removing fewer would leave a broken character
            // at the front.
            text.remove_prefix(3);
        } else {
            break;
        }
    }
    return text;
}

// The result is JSON text, not a JSON value: "raw SQL, , globals" becomes ["raw SQL","globals"].
std::string forbids_json(std::string_view cell) {
    auto list = nlohmann::json::array();
    util::SplitPieces pieces(cell, ',');
    while (auto piece = util::split_next_trimmed(pieces)) {
        if (!piece->empty()) list.push_back(std::move(*piece));
    }
    return list.dump();
}

// Null covers both an absent column and a row shorter than the header, so short rows are still
// read. The pointer refers into the given cells.
const std::string* cell_at(const std::vector<std::string>& cells, std::optional<std::size_t> index) {
    return index && *index < cells.size() ? &cells[*index] : nullptr;
}

// A cell "**Use SQLite** — one file" with status "Accepted" gives the title "Use SQLite" and the
// rationale "one file [Status: Accepted]". A row whose decision cell is missing or blank gives
// nothing.
std::optional<ImportedDecision> decision_of_row(const std::vector<std::string>& cells, const Columns& columns) {
    const auto* cell = cell_at(cells, columns.decision);
    if (!cell) return std::nullopt;
    const auto text = util::text::trim_unicode(*cell);
    if (text.empty()) return std::nullopt;
    ImportedDecision decision;
    std::string_view rationale;
    // The search starts behind the opening marks. Without closing marks the whole cell becomes the
    // title, stars included.
    const auto close = text.starts_with("**") ? text.find("**", 2) : std::string_view::npos;
    if (close != std::string_view::npos) {
        decision.title = std::string(text.substr(2, close - 2));
        rationale = strip_dash_lead(text.substr(close + 2));
    } else {
        decision.title = std::string(text);
    }
    decision.rationale = std::string(util::text::trim_unicode(rationale));
    if (const auto* status = cell_at(cells, columns.status)) {
        const auto trimmed = util::text::trim_unicode(*status);
        if (!trimmed.empty()) {
            if (!decision.rationale.empty()) decision.rationale += ' ';
            decision.rationale += "[Status: " + std::string(trimmed) + "]";
        }
    }
    if (const auto* forbids = cell_at(cells, columns.forbids)) {
        if (!util::text::trim_unicode(*forbids).empty()) decision.forbids = forbids_json(*forbids);
    }
    // Bold marks around nothing leave an empty title here; the import loop passes over such a row.
    decision.title = std::string(util::text::trim_unicode(decision.title));
    return decision;
}

// The rows of the first table under the document's first decisions heading.
std::vector<ImportedDecision> read_decision_table(std::string_view document) {
    const auto lines = document_lines(document);
    std::size_t at = 0;
    while (at < lines.size() && !is_decisions_heading(lines[at])) ++at;
    if (at == lines.size()) return {};
    for (++at; at < lines.size() && !is_table_row(lines[at]); ++at) {
        // Another heading before a table ends the search; a later decisions heading is not tried.
        if (heading_text(lines[at])) return {};
    }
    // The bounds test also covers running out of lines in the loop above. A header without a
    // separator below it is not taken as a table.
    if (at + 1 >= lines.size() || !is_separator_row(lines[at + 1])) return {};
    const auto columns = find_columns(split_table_row(lines[at]));
    if (!columns) return {};
    std::vector<ImportedDecision> decisions;
    // Starts behind header and separator; the first line that is no row closes the table.
    for (at += 2; at < lines.size() && is_table_row(lines[at]); ++at) {
        if (auto decision = decision_of_row(split_table_row(lines[at]), *columns)) {
            decisions.push_back(std::move(*decision));
        }
    }
    return decisions;
}

}  // namespace

std::vector<std::string> split_table_row(std::string_view line) {
    auto body = util::text::trim_unicode(line);
    while (body.starts_with('|')) body.remove_prefix(1);
    while (body.ends_with('|')) body.remove_suffix(1);
    std::vector<std::string> cells;
    util::SplitPieces pieces(body, '|');
    while (auto cell = util::split_next_trimmed(pieces)) cells.push_back(std::move(*cell));
    return cells;
}

Result<DecisionImportOutcome> import_decisions_from_documents(db::Connection& held, const sync::LocalWriteRoad& road,
                                                              const std::string& project_id,
                                                              std::span<const db::queries::IngestionItem> items) {
    std::optional<std::string> document;
    for (auto path : kDecisionDocuments) {
        document = load_accepted_doc_preview(items, project_id, path);
        if (document) break;
    }
    DecisionImportOutcome outcome;
    if (!document) return outcome;
    const auto decisions = read_decision_table(*document);
    if (decisions.empty()) return outcome;

    auto existing_rows = db::queries::list_decisions_for_project(held, project_id);
    if (!existing_rows) return fail(existing_rows.error());
    std::vector<std::string> existing;
    for (auto& row : *existing_rows) existing.push_back(std::move(row.decision));

    for (const auto& decision : decisions) {
        // Only decisions stored before this run count as duplicates.
        if (decision.title.empty() || std::ranges::find(existing, decision.title) != existing.end()) continue;
        auto id = db::new_row_id(held);
        if (!id) return fail(id.error());
        nlohmann::json row{
            {"id", *id},
            {"project_id", project_id},
            {"task_id", nullptr},
            {"decision", decision.title},
            {"rationale", decision.rationale},
            {"alternatives_considered", ""},
            {"made_by", "user"},
            {"agent_name", nullptr},
        };
        // The key is left out entirely when the row forbids nothing.
        if (decision.forbids) row["forbids"] = *decision.forbids;
        auto written = road.create(held, project_id, "decision", std::move(row), kImportActor);
        if (!written) return fail(written.error());
        // Counted after a successful write; on a failure the caller gets the error and no count.
        ++outcome.recorded;
    }
    return outcome;
}

}  // namespace kestrune::services::project_import

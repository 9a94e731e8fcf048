/*
 * Builds the text of each exported Markdown file in memory from rows already read, touching
 * neither database nor disk. Each render function appends to one string through `line` and
 * `blank`, and the JSON columns go through a parse that never throws, so a malformed value is
 * printed as stored instead of failing the export. No clock or other outside state is read: the
 * same rows in the same order give the same bytes, which lets an unchanged file be recognised. The
 * slug functions turn a phase's order and name into its file name.
 */
#include "services/markdown_export/markdown_render.hpp"

#include <array>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unicode/uchar.h>

#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::services::markdown_export {

namespace {

using db::queries::ExportPhaseRow;

// Longer specs are cut in the phase table so one task stays one short row.
constexpr std::size_t kSpecCellChars = 60;

// The text goes in verbatim, so a field holding several lines keeps its own breaks and gains one
// final newline.
void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

void blank(std::string& out) { out += '\n'; }

// A list element or tech-stack value: a string as itself, anything else as compact JSON.
std::string item_text(const nlohmann::json& value) {
    if (value.is_string()) return value.get<std::string>();
    return util::json::write(value);
}

// Bad JSON comes back as a discarded value, which is neither object nor array. The callers' single
// type check therefore covers both unreadable text and JSON of the wrong shape.
nlohmann::json parse_or_discarded(std::string_view text) {
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// For example `{"db":"SQLite","ports":[1,2]}` gives `- **db**: SQLite` and `- **ports**: [1,2]`.
// Text that is no JSON object is written unchanged as one line.
void append_tech_stack(std::string& out, std::string_view text) {
    const nlohmann::json stack = parse_or_discarded(text);
    if (!stack.is_object()) {
        line(out, text);
        return;
    }
    if (stack.empty()) {
        line(out, "_None specified._");
        return;
    }
    // nlohmann's object keeps its members in byte order of their keys.
    for (const auto& [key, value] : stack.items()) line(out, fmt::format("- **{}**: {}", key, item_text(value)));
}

// Wider than a plain alphanumeric test: the alphabetic property also takes in vowel signs that are
// marks, so words in such scripts are not split, and the three number categories admit characters
// like `²` and `Ⅷ`.
bool is_letter_or_digit(char32_t c) {
    const auto code = static_cast<UChar32>(c);
    if (u_isUAlphabetic(code)) return true;
    const int8_t category = u_charType(code);
    return category == U_DECIMAL_DIGIT_NUMBER || category == U_LETTER_NUMBER || category == U_OTHER_NUMBER;
}

// An empty text drops the heading too, unlike the list sections, which stay and show a
// placeholder.
void section_if_any(std::string& out, std::string_view heading, std::string_view text) {
    if (text.empty()) return;
    line(out, heading);
    blank(out);
    line(out, text);
    blank(out);
}

}  // namespace

// Keeps a value inside one cell of one row: `a|b`, CR, LF, `c` becomes `a\|b c`. Working byte by
// byte is sound for UTF-8, since these ASCII values never occur inside a multi-byte character.
std::string escape_table_cell(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c == '|') out += "\\|";
        else if (c == '\n') out += ' ';
        else if (c != '\r') out += c;
    }
    return out;
}

// An empty array gives the placeholder, while text that is not a JSON array is written as it
// stands, so hand-written prose in the column still shows.
void append_json_list(std::string& out, std::string_view json_text) {
    const nlohmann::json list = parse_or_discarded(json_text);
    if (!list.is_array()) {
        line(out, json_text);
        return;
    }
    if (list.empty()) {
        line(out, "_None._");
        return;
    }
    for (const auto& element : list) line(out, "- " + item_text(element));
}

// Runs of other characters become one hyphen, with none at either end: `Phase 1: Core API!` gives
// `phase-1-core-api`. A name without a letter or digit gives `phase`, so the result is never
// empty.
std::string phase_slug(std::string_view name) {
    std::string slug;
    bool gap = false;
    for (std::size_t at = 0; at < name.size();) {
        const util::text::Decoded c = util::text::decode_at(name, at);
        // An invalid sequence is judged as the replacement character, a symbol, so it counts as a
        // gap and its raw bytes never reach the file name.
        const char32_t value = c.valid ? c.value : U'\uFFFD';
        if (is_letter_or_digit(value)) {
            // The hyphen is written only when a further letter or digit follows, which is why a
            // trailing gap leaves nothing behind.
            if (gap && !slug.empty()) slug += '-';
            gap = false;
            // Only ASCII letters are lowered; other letters are copied with their original bytes
            // and case.
            if (value >= U'A' && value <= U'Z') slug += static_cast<char>(value - U'A' + U'a');
            else slug.append(name.substr(at, c.length));
        } else {
            gap = true;
        }
        at += c.length;
    }
    return slug.empty() ? std::string("phase") : slug;
}

// Two digits are a minimum width: order 3 and `Core API` give `03-core-api.md`, while order 120
// starts with `120-`. A changed name or order therefore means a different file.
std::string phase_file_name(std::int64_t order, std::string_view name) {
    return fmt::format("{:02}-{}.md", order, phase_slug(name));
}

std::string render_project_md(const db::queries::ExportProjectRow& project, const std::vector<ExportPhaseRow>& phases) {
    std::string out;
    line(out, "# " + project.name);
    blank(out);
    if (!project.description.empty()) {
        line(out, project.description);
        blank(out);
    }
    line(out, "## Goal");
    blank(out);
    line(out, project.goal_statement);
    blank(out);
    line(out, "## Tech Stack");
    blank(out);
    append_tech_stack(out, project.tech_stack);
    blank(out);
    line(out, "## Constraints");
    blank(out);
    append_json_list(out, project.constraints);
    blank(out);
    line(out, "## Non-Goals");
    blank(out);
    append_json_list(out, project.non_goals);
    blank(out);
    // Only the first active phase in the given order is named; with none active the section is
    // left out.
    for (const auto& phase : phases) {
        if (phase.status != "active") continue;
        line(out, "## Current Phase");
        blank(out);
        line(out, fmt::format("**{}** (phase {})", phase.name, phase.phase_order));
        blank(out);
        break;
    }
    return out;
}

// `tasks` holds pointers that are read without a check, so each must be non-null and outlive the
// call.
std::string render_phase_md(const ExportPhaseRow& phase, const PhaseTasks& tasks) {
    std::string out;
    line(out, fmt::format("# {} [{}]", phase.name, phase.status));
    blank(out);
    if (!phase.description.empty()) {
        line(out, phase.description);
        blank(out);
    }
    section_if_any(out, "## Acceptance Criteria", phase.acceptance_criteria);
    section_if_any(out, "## Boundary", phase.boundary);
    line(out, "## Deliverables");
    blank(out);
    append_json_list(out, phase.deliverables);
    blank(out);
    line(out, "## Dependencies");
    blank(out);
    append_json_list(out, phase.dependencies);
    blank(out);
    line(out, "## Tasks");
    blank(out);
    if (tasks.empty()) {
        line(out, "_No tasks yet._");
    } else {
        line(out, "| Name | Status | Spec |");
        line(out, "|------|--------|------|");
        // Cutting comes before escaping, so added backslashes do not count towards the limit and
        // no `\|` pair is split.
        for (const auto* task : tasks) {
            // The cut counts characters, so a long spec never ends inside one.
            const std::string spec = escape_table_cell(util::text::truncate_chars(task->spec, kSpecCellChars));
            line(out, fmt::format("| {} | {} | {} |", task->name, task->status, spec));
        }
    }
    blank(out);
    return out;
}

std::string render_decisions_md(const std::vector<db::queries::ExportDecisionRow>& decisions) {
    std::string out;
    line(out, "# Decision Log");
    blank(out);
    if (decisions.empty()) {
        line(out, "_No decisions recorded yet._");
        return out;
    }
    for (const auto& decision : decisions) {
        line(out, "## " + decision.decision);
        blank(out);
        line(out, "- **Rationale**: " + decision.rationale);
        if (!decision.alternatives_considered.empty()) {
            line(out, "- **Alternatives considered**: " + decision.alternatives_considered);
        }
        line(out, "- **Made by**: " + decision.made_by);
        // The agent is optional and is dereferenced only once known to be present.
        if (decision.agent_name) line(out, "- **Agent**: " + *decision.agent_name);
        line(out, "- **Date**: " + decision.created_at);
        blank(out);
    }
    return out;
}

std::string render_hooks_md(const std::vector<db::queries::Hook>& hooks) {
    std::string out;
    line(out, "# Hooks");
    blank(out);
    if (hooks.empty()) {
        line(out, "_No hooks defined._");
        return out;
    }
    // The set gives each event one section, in byte order: hooks for `b`, `a`, `b` yield `a`, then
    // `b` with two rows. Within a section the hooks keep the order they were passed in.
    std::set<std::string> events;
    for (const auto& hook : hooks) events.insert(hook.trigger_event);
    for (const auto& event : events) {
        line(out, "## " + event);
        blank(out);
        line(out, "| Name | Action | Priority | Active |");
        line(out, "|------|--------|----------|--------|");
        for (const auto& hook : hooks) {
            if (hook.trigger_event != event) continue;
            line(out, fmt::format("| {} | {} | {} | {} |", hook.name, hook.action, hook.priority,
                                  hook.active ? "true" : "false"));
        }
        blank(out);
    }
    return out;
}

std::string render_context_nodes_md(const std::vector<db::queries::ExportContextNodeRow>& nodes) {
    static constexpr std::array<std::string_view, 3> kLevels = {"project", "domain", "feature"};
    std::string out;
    line(out, "# Context Nodes");
    blank(out);
    if (nodes.empty()) {
        line(out, "_No context nodes defined._");
        return out;
    }
    // Sections follow the order of `kLevels`, whatever the order of the rows; nodes inside a level
    // keep theirs.
    for (const auto level : kLevels) {
        bool any = false;
        // Looks for a matching node first, so a level without nodes gets no bare heading.
        for (const auto& node : nodes) any = any || node.scope_level == level;
        if (!any) continue;
        line(out, fmt::format("## {}", level));
        blank(out);
        for (const auto& node : nodes) {
            if (node.scope_level != level) continue;
            line(out, fmt::format("### {} [{}]{}", node.name, node.type, node.active ? "" : " (inactive)"));
            blank(out);
            if (!node.scope_name.empty()) {
                line(out, "**Scope name**: " + node.scope_name);
                blank(out);
            }
            line(out, node.content);
            blank(out);
        }
    }
    return out;
}

}  // namespace kestrune::services::markdown_export

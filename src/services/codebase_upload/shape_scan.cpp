/*
 * Sorts scan items into three outputs: the directory tree, one joined text of agent instructions,
 * and a map of file texts. Each item other than the tree passes a category gate, a path check,
 * text extraction with scrubbing and an emptiness test. File texts are then cut and held back
 * until the loop ends, because the size budget is spent in priority order over the whole set.
 * Agent files are instead admitted at once, in scan order. Redaction counts travel with each file
 * and reach the total only if the file is sent.
 */
#include "services/codebase_upload/shape_scan.hpp"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "logging/log.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::codebase_upload {

namespace {

namespace redaction = services::redaction;

constexpr std::string_view kTreeTitle = "Directory Structure";
constexpr std::string_view kAgentCategory = "agent_instructions";
// Counted in characters, not bytes. A marker that opens further back than this is not found by the
// cut and would stay split.
constexpr std::size_t kMarkerLookBack = 40;
constexpr std::size_t kPerFileCost = 3;
// Written in lower case because the path is lowered before the comparison. They match as suffixes,
// so "docs/my-claude.md" counts too.
constexpr std::string_view kAgentSuffixes[] = {"claude.md",  "agents.md",     "gemini.md",
                                               "copilot.md", ".cursorrules", ".windsurfrules"};
// Order is preference: with both "preview" and "body" present, "preview" is taken.
constexpr std::string_view kTextMembers[] = {"text", "preview", "content", "body", "raw"};

struct Admitted {
    std::string_view category;
    unsigned priority;
};
constexpr Admitted kAdmitted[] = {{"manifest", 0}, {"tech_stack", 0}, {"config", 1},      {"schema", 2},
                                  {"environment", 3}, {"ci", 4},       {"entry", 5},       {"entry_point", 5},
                                  {"doc", 6},      {"route", 7},      {"routes", 7}};
// Has to stay above each priority in the table, since it marks refusal: a category listed with 8
// would be dropped by the gate in the scan loop.
constexpr unsigned kNotAdmitted = 8;

bool is_agent_instruction_path(std::string_view raw_path) {
    std::string lower(raw_path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return std::any_of(std::begin(kAgentSuffixes), std::end(kAgentSuffixes),
                       [&](std::string_view suffix) { return std::string_view(lower).ends_with(suffix); });
}

redaction::Redactions scrub_into(std::string& text) {
    auto outcome = redaction::scrub_for_upload(text);
    redaction::Redactions counts = outcome.redactions();
    if (outcome.changed()) text = std::string(outcome.text());
    return counts;
}

// Visits values only; the names of object members are not touched here and are covered by the
// later pass over the written text.
void scrub_json_strings(nlohmann::json& value, redaction::Redactions& counts) {
    if (value.is_string()) {
        auto outcome = redaction::scrub_for_upload(value.get_ref<const std::string&>());
        if (outcome.changed()) {
            merge_redaction_counts(counts, outcome.redactions());
            value = std::string(outcome.text());
        }
    } else if (value.is_array() || value.is_object()) {
        for (auto& item : value) scrub_json_strings(item, counts);
    }
}

// The byte length of `text` written as a JSON string, quotation marks included.
std::size_t json_string_cost(std::string_view text) {
    // Measured by writing, since escapes make the JSON longer than the text: a"b is 3 bytes but
    // costs at least 6, two for the outer quotation marks and one for the escape.
    util::json::Writer writer;
    writer.value(text);
    return writer.str().size();
}

std::uint64_t char_count(std::string_view text) { return util::text::count_chars(text); }

struct FileRecord {
    std::string category;
    CutText cut;
    redaction::Redactions counts;
};

}  // namespace

// The match is exact, case included: "doc" gives 6, while "docs" gives 8 and is refused.
unsigned category_priority(std::string_view category) {
    for (const auto& admitted : kAdmitted) {
        if (admitted.category == category) return admitted.priority;
    }
    return kNotAdmitted;
}

void merge_redaction_counts(redaction::Redactions& into, const redaction::Redactions& from) {
    for (const auto& [rule, count] : from) {
        auto found = into.find(rule);
        if (found == into.end()) into.emplace(rule, count);
        else found->second += count;
    }
}

// Content that fails to parse is not an error: the parser is told not to throw and the raw text is
// used, so an empty string comes back empty and the caller drops it.
ExtractedText extract_item_text(std::string_view content) {
    auto value = nlohmann::json::parse(content, nullptr, false);
    if (value.is_discarded()) {
        std::string text(content);
        auto counts = scrub_into(text);
        return {std::move(text), std::move(counts)};
    }
    if (value.is_object() && !value.empty()) {
        for (std::string_view member : kTextMembers) {
            auto found = value.find(std::string(member));
            // A member of another type is passed over, but an empty string is taken:
            // {"text":5,"body":"x"} gives "x", {"text":"","body":"x"} gives "".
            if (found == value.end() || !found->is_string()) continue;
            std::string text = found->get<std::string>();
            auto counts = scrub_into(text);
            return {std::move(text), std::move(counts)};
        }
    }
    redaction::Redactions counts;
    scrub_json_strings(value, counts);
    util::json::Writer writer(util::json::Style::Pretty);
    writer.value(value);
    std::string text = writer.take();
    // The second pass sees what the first could not: member names, and values next to their names.
    // The first pass is still needed because it reads the strings before escaping changes them.
    merge_redaction_counts(counts, scrub_into(text));
    return {std::move(text), std::move(counts)};
}

CutText cut_file_text(std::string_view text) {
    std::size_t cut = 0;
    std::size_t chars = 0;
    // `cut` moves by whole characters, so it is a byte offset that never splits one.
    while (cut < text.size() && chars < kFileCharLimit) {
        cut += util::text::decode_at(text, cut).length;
        ++chars;
    }
    // A text of exactly 12,000 characters ends here too and gets no truncation marker.
    if (cut >= text.size()) return {std::string(text), false};
    // The window: the last 40 characters before the cut.
    std::size_t window = cut;
    for (std::size_t back = 0; back < kMarkerLookBack && window > 0; ++back) {
        window -= util::text::char_before_at(text, window).length;
    }
    // Only the last '[' in the window is examined, as a marker running over the cut would have
    // opened there.
    const std::size_t bracket = text.substr(window, cut - window).rfind('[');
    if (bracket != std::string_view::npos) {
        const std::size_t open = window + bracket;
        const std::size_t close = text.find(']', open);
        // Looks at the whole text, so a marker is recognised even when the cut falls inside its
        // opening. With the cut at 12,000, a marker open at 11,990 and closed at 12,005 moves the
        // cut back to 11,990, leaving the marker out entirely; closed at 11,999 it ends before the
        // cut and stays.
        if (text.substr(open).starts_with(redaction::kMarkerOpen) && (close == std::string_view::npos || close >= cut)) {
            cut = open;
        }
    }
    std::string kept(text.substr(0, cut));
    kept += kTruncationMarker;
    return {std::move(kept), true};
}

ShapedScan shape_scan_for_upload(const scan::ProjectScan& scan) {
    ShapedScan shaped;
    std::map<std::string, FileRecord> files;
    std::vector<ScanManifestEntry> agent_entries;
    std::uint64_t dropped_paths = 0;
    std::uint64_t dropped_empty = 0;

    for (const auto& item : scan.items) {
        // Taken by title before the category and path gates. With several such items the last
        // readable tree wins; content that is not an object leaves the tree as it was.
        if (item.title == kTreeTitle) {
            auto content = nlohmann::json::parse(item.content, nullptr, false);
            if (content.is_object()) {
                auto tree = content.find("tree");
                if (tree != content.end() && tree->is_string()) shaped.directory_tree = tree->get<std::string>();
            }
            merge_redaction_counts(shaped.redactions, item.redactions);
            continue;
        }
        // Tested on the path as scanned, and stronger than the category: an agent file gets in
        // under a category that is not admitted, and under an admitted one it still goes to the
        // joined context.
        const bool agent_file = is_agent_instruction_path(item.source_path);
        if (!agent_file && category_priority(item.category) == kNotAdmitted) continue;
        // The cleaned path is the one tested and the one sent, so the sensitive-file test judges
        // the name that appears in the upload.
        const auto path = redaction::clean_rel_path(item.source_path);
        if (!path || redaction::is_sensitive_upload_path(*path)) {
            ++dropped_paths;
            continue;
        }
        ExtractedText extracted = extract_item_text(item.content);
        // The scanner scrubbed the item already: what it replaced counts as this upload's too.
        merge_redaction_counts(extracted.redactions, item.redactions);
        // Trimming serves the test only; the text goes on with its own white space.
        if (util::text::trim_unicode(extracted.text).empty()) {
            ++dropped_empty;
            logging::debug(kShapeLogTarget, "vazaruzuva scan: dropping item with empty extracted text (R4)",
                           {{"path", *path}, {"category", item.category}});
            continue;
        }
        if (agent_file) {
            // The new heading is not counted, so the result can pass the budget by one heading: a
            // first text of 24,000 bytes from "AGENTS.md" makes 24,019. A text that does not fit
            // is skipped whole, and a later, shorter one may still get in.
            if (shaped.imported_context.size() + extracted.text.size() > kImportedContextBudget) continue;
            shaped.imported_context += shaped.imported_context.empty() ? "--- " : "\n\n--- ";
            shaped.imported_context += *path;
            shaped.imported_context += " ---\n\n";
            shaped.imported_context += extracted.text;
            merge_redaction_counts(shaped.redactions, extracted.redactions);
            agent_entries.push_back({*path, std::string(kAgentCategory), char_count(extracted.text), false});
            continue;
        }
        CutText cut = cut_file_text(extracted.text);
        // The cut gives the text a new end, so what will be sent is scrubbed once more and its
        // counts added to the file's.
        merge_redaction_counts(extracted.redactions, scrub_into(cut.text));
        // When two items clean to the same path, the later one replaces the earlier with its
        // category and counts.
        files.insert_or_assign(*path, FileRecord{item.category, std::move(cut), std::move(extracted.redactions)});
    }

    // Paths in byte order, then a stable sort by priority: equal priorities keep the path order.
    std::vector<const std::pair<const std::string, FileRecord>*> ordered;
    ordered.reserve(files.size());
    // The pointers stay valid because `files` is not changed after this point.
    for (const auto& entry : files) ordered.push_back(&entry);
    std::stable_sort(ordered.begin(), ordered.end(), [](const auto* a, const auto* b) {
        return category_priority(a->second.category) < category_priority(b->second.category);
    });
    std::size_t spent = 0;
    std::vector<const std::pair<const std::string, FileRecord>*> kept;
    for (const auto* entry : ordered) {
        // For path "a.md" and text "hi" the cost is 6 + 4 + 3 = 13 bytes.
        const std::size_t cost = json_string_cost(entry->first) + json_string_cost(entry->second.cut.text) + kPerFileCost;
        // A file that does not fit is passed over without ending the loop: at 60,000 spent, one of
        // 5,000 is omitted and the next of 3,000 still goes in. Reaching the budget exactly is
        // allowed.
        if (spent + cost > kFileContentsBudget) {
            ++shaped.omitted_for_size;
            continue;
        }
        spent += cost;
        kept.push_back(entry);
    }
    // Back from priority order to path order, so the manifest lists files in the order of the
    // contents map.
    std::sort(kept.begin(), kept.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* entry : kept) {
        const FileRecord& record = entry->second;
        // Characters are counted on the text as sent, truncation marker included, so a cut file
        // can show more than 12,000.
        shaped.manifest.push_back({entry->first, record.category, char_count(record.cut.text), record.cut.truncated});
        merge_redaction_counts(shaped.redactions, record.counts);
        shaped.selected_file_contents.emplace(entry->first, record.cut.text);
    }
    for (auto& entry : agent_entries) shaped.manifest.push_back(std::move(entry));

    if (logging::enabled(logging::Level::Debug, kShapeLogTarget)) {
        std::string redactions;
        for (const auto& [rule, count] : shaped.redactions) {
            if (!redactions.empty()) redactions += ", ";
            redactions += rule + "=" + std::to_string(count);
        }
        logging::debug(kShapeLogTarget, "vazaruzuva scan shaped for upload",
                       {{"dropped_paths", dropped_paths},
                        {"dropped_empty", dropped_empty},
                        {"omitted_for_size", shaped.omitted_for_size},
                        {"redactions", redactions}});
    }
    return shaped;
}

// Writes each top-level member even when it is empty, in the order of the calls, so a reader finds
// the same shape for an empty scan.
std::string shaped_scan_json(const ShapedScan& shaped) {
    util::json::Writer writer;
    writer.begin_object();
    writer.member("directory_tree", shaped.directory_tree);
    writer.key("selected_file_contents").begin_object();
    for (const auto& [path, text] : shaped.selected_file_contents) writer.member(path, text);
    writer.end_object();
    writer.member("imported_context", shaped.imported_context);
    writer.key("manifest").begin_array();
    for (const auto& entry : shaped.manifest) {
        writer.begin_object();
        writer.member("path", entry.path).member("category", entry.category);
        writer.member("chars", entry.chars).member("truncated", entry.truncated);
        writer.end_object();
    }
    writer.end_array();
    writer.key("redactions").begin_object();
    for (const auto& [rule, count] : shaped.redactions) writer.member(rule, static_cast<std::uint64_t>(count));
    writer.end_object();
    writer.member("omitted_for_size", shaped.omitted_for_size);
    writer.end_object();
    return writer.take();
}

}  // namespace kestrune::services::codebase_upload

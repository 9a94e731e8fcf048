/*
 * Folds a ticket's change rows into one net change per path, and words added dependencies and new
 * topology nodes as short facts with evidence. Each row updates a course that holds only whether
 * the path existed before its first row and after its last, and that pair decides the reported
 * kind. The dependency check expects the text that decisions_and_stack_text builds, because both
 * sides must be lower-cased by the same function before the whole-word search. Both fact builders
 * collect evidence in sets, so it comes out sorted and without repeats. No state survives a call.
 */
#include "services/receipt/facts.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "services/receipt/path_rules.hpp"
#include "util/case_map.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"
#include "util/unicode_class.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::receipt {
namespace {

constexpr std::size_t kListInlineCap = 10;
constexpr std::string_view kUnrecordedDependencyPrefix = "new dependency not in decisions or tech stack: ";

// One path's course over the change rows: whether it was there before the first row and after
// the last.
struct PathCourse {
    std::string path;
    bool existed_before = false;
    bool exists_after = false;
};

// `index` maps a path to its position in `entries`. Positions stay valid when the vector grows,
// where pointers would not, but the two must be extended together and entries never removed or
// reordered.
struct PathCourses {
    std::vector<PathCourse> entries;
    std::unordered_map<std::string, std::size_t> index;
};

// The first row alone fixes `existed_before`: an Added row means the path was absent, any other
// kind that it was there. Later rows move only `exists_after`, so Deleted then Added ends as
// true/true, and Added, Modified, Deleted as false/false.
void record_path_change(PathCourses& courses, const std::string& path, PathChangeKind kind) {
    const auto found = courses.index.find(path);
    if (found != courses.index.end()) {
        courses.entries[found->second].exists_after = kind != PathChangeKind::Deleted;
        return;
    }
    // The size is read before the push, when it equals the position the new entry is about to
    // take.
    courses.index.emplace(path, courses.entries.size());
    courses.entries.push_back({path, kind != PathChangeKind::Added, kind != PathChangeKind::Deleted});
}

// A file deleted and then added again existed at both ends, so it nets to Modified rather than
// Added.
std::optional<PathChangeKind> net_kind(const PathCourse& course) {
    if (course.existed_before && course.exists_after) return PathChangeKind::Modified;
    if (course.existed_before) return PathChangeKind::Deleted;
    if (course.exists_after) return PathChangeKind::Added;
    return std::nullopt;  // created and removed within the ticket
}

std::optional<nlohmann::ordered_json> parse_value(std::string_view json_text) {
    auto parsed = util::json::parse_ordered(json_text);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The full stop is left out because it counts differently on the two sides of a name:
// mentions_word refuses it before the name but skips over it after.
bool is_word_joiner(char32_t c) { return util::is_alphanumeric(c) || c == '-' || c == '_'; }

// Whether `name` occurs in `text` as a whole word: not glued to a letter, digit, "-", "." or "_"
// before it, nor (after any run of full stops) to a letter, digit, "-" or "_" after it.
bool mentions_word(std::string_view text, std::string_view name) {
    // An empty name would be found at the same position again and again, and the search would not
    // move forward.
    if (name.empty()) return false;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(name, from);
        if (at == std::string_view::npos) return false;
        from = at + name.size();
        bool clear_before = at == 0;
        if (!clear_before) {
            const char32_t before = util::text::char_before_at(text, at).value;
            clear_before = !is_word_joiner(before) && before != '.';
        }
        if (!clear_before) continue;
        // A full stop that ends a sentence must not hide a mention: "we use serde." mentions
        // "serde", while "serde.rs" does not, since a letter follows the stop.
        std::size_t after = at + name.size();
        while (after < text.size() && text[after] == '.') ++after;
        if (after >= text.size() || !is_word_joiner(util::text::char_at(text, after).value)) return true;
    }
}

}  // namespace

std::vector<PathChange> net_path_changes(const std::vector<ChangeEventRow>& change_events,
                                         const std::vector<std::string>& touched_paths) {
    PathCourses courses;
    for (const ChangeEventRow& row : change_events) {
        const std::string path = slash_path(row.file_path);
        if (row.change_type == "file_add") {
            record_path_change(courses, path, PathChangeKind::Added);
        } else if (row.change_type == "file_delete") {
            record_path_change(courses, path, PathChangeKind::Deleted);
        } else if (row.change_type == "file_rename") {
            // A rename from a to b counts as a deletion of a and an addition of b. The old path
            // goes first, so that if both paths are equal the last step leaves the file existing.
            if (row.old_file_path) record_path_change(courses, slash_path(*row.old_file_path), PathChangeKind::Deleted);
            record_path_change(courses, path, PathChangeKind::Added);
        } else {
            // Any other change type counts as a modification, which also means that a path first
            // seen here is taken to have existed before.
            record_path_change(courses, path, PathChangeKind::Modified);
        }
    }

    // Both sets hold views into `touched_paths` and `courses.entries`, so neither container may
    // change from here on.
    const std::set<std::string_view> touched(touched_paths.begin(), touched_paths.end());
    std::vector<PathChange> changes;
    std::set<std::string_view> kept;
    for (const PathCourse& course : courses.entries) {
        if (!touched.contains(course.path)) continue;
        // Marked before the net kind is known: a path created and removed again yields no change,
        // and without the mark the loop below would report it as modified.
        kept.insert(course.path);
        if (const auto kind = net_kind(course)) changes.push_back({*kind, course.path});
    }
    for (const std::string& path : touched_paths) {
        // The insert also filters repeats within `touched_paths`, so a path listed twice is
        // reported once.
        if (kept.insert(path).second) changes.push_back({PathChangeKind::Modified, path});
    }
    return changes;
}

std::string decisions_and_stack_text(std::string_view decisions_json, std::string_view tech_stack_json) {
    std::string text;
    const auto decisions = parse_value(decisions_json);
    if (decisions && decisions->is_array()) {
        for (const auto& decision : *decisions) {
            for (const char* member : {"decision", "rationale", "forbids"}) {
                if (decision.is_object()) {
                    const auto it = decision.find(member);
                    if (it != decision.end()) {
                        // Strings go in raw, because written as JSON a line break would become a
                        // backslash and an "n", and that letter would glue itself to the next
                        // word.
                        if (it->is_string()) text += it->get_ref<const std::string&>();
                        else text += util::json::write(*it);
                    }
                }
                // Added even for a missing member or a decision that is not an object, which keeps
                // the three lines per decision and stops words of neighbouring members from
                // running together.
                text += '\n';
            }
        }
    }
    const auto stack = parse_value(tech_stack_json);
    text += stack ? util::json::write(*stack) : std::string("null");
    return util::to_lower_unicode(text);
}

std::optional<ReceiptFact> unrecorded_dependency_fact(const std::vector<ManifestDependencyAdds>& adds,
                                                      std::string_view decisions_and_stack) {
    std::set<std::string> names;
    std::set<std::string> manifests;
    for (const ManifestDependencyAdds& add : adds) {
        for (const std::string& name : add.names) {
            // Lower case serves the lookup only; the fact shows the name as the manifest spells
            // it.
            if (mentions_word(decisions_and_stack, util::to_lower_unicode(name))) continue;
            names.insert(name);
            manifests.insert(add.path);
        }
    }
    if (names.empty()) return std::nullopt;
    ReceiptFact fact;
    fact.fact = std::string(kUnrecordedDependencyPrefix) + capped_list_text({names.begin(), names.end()});
    // Only manifests that contributed at least one unmentioned name are listed.
    fact.evidence.assign(manifests.begin(), manifests.end());
    return fact;
}

std::vector<ReceiptFact> new_topology_facts(const std::vector<TopologyNodeRow>& topology_nodes) {
    struct Group {
        // Labels keep the row order and any repeats; only the paths are made unique.
        std::vector<std::string> labels;
        std::set<std::string> paths;
    };
    std::map<std::string, Group> groups;
    for (const TopologyNodeRow& node : topology_nodes) {
        Group& group = groups[node.kind];
        // An empty qualifier is treated like a missing one, so the label does not start with a
        // space. A qualifier "GET" with the name "/users" gives "GET /users".
        if (node.qualifier && !node.qualifier->empty()) group.labels.push_back(*node.qualifier + " " + node.name);
        else group.labels.push_back(node.name);
        group.paths.insert(slash_path(node.source_file));
    }
    std::vector<ReceiptFact> facts;
    for (const auto& [kind, group] : groups) {
        ReceiptFact fact;
        fact.fact = "new " + kind + ": " + capped_list_text(group.labels);
        fact.evidence.assign(group.paths.begin(), group.paths.end());
        facts.push_back(std::move(fact));
    }
    return facts;
}

std::string capped_list_text(const std::vector<std::string>& texts) {
    std::string out;
    const std::size_t shown = std::min(texts.size(), kListInlineCap);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += texts[i];
    }
    // Twelve texts give the first ten and " … and 2 more"; exactly ten give no tail.
    if (texts.size() > kListInlineCap) {
        out += " \xE2\x80\xA6 and " + std::to_string(texts.size() - kListInlineCap) + " more";
    }
    return out;
}

}  // namespace kestrune::services::receipt

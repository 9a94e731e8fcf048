/*
 * Builds the JSON input of an analysis task from a stored list of sources, and tells whether that
 * input holds any text and which sources cannot be opened. The list is parsed, the head of each
 * file is read inside the project root, and paths and text go through the redaction helpers before
 * they enter the input. The category picks the builder, and the builder fixes the feature name and
 * the member names that the emptiness test looks for later. Bad lists and unreadable files give
 * empty values, not errors.
 */
#include "services/pass2/pass2_analysis.hpp"

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include "platform/confined_fs.hpp"
#include "services/redaction/upload_hygiene.hpp"
#include "services/redaction/upload_paths.hpp"
#include "util/text.hpp"

namespace kestrune::services::pass2 {

namespace {

namespace redaction = services::redaction;
using nlohmann::json;

// These limits hold for one source, not for the whole task: a spec with three files may carry up
// to 600 lines.
constexpr std::size_t kDocLines = 500;
constexpr std::size_t kSpecLines = 200;
constexpr std::size_t kArchitectureLines = 50;
constexpr std::size_t kRelationshipLines = 100;
// The lines bound the excerpt. A read starts small and grows only while the first n lines are not
// all in yet, up to this bound on what one excerpt may hold in memory.
constexpr std::size_t kFirstRead = 64 * 1024;
// A multiple of the first read by a power of four, so the growth steps 64 KiB, 256 KiB, 1 MiB, 4
// MiB, 16 MiB and 64 MiB land exactly on it.
constexpr std::size_t kReadCap = 64 * 1024 * 1024;

// True when `text` holds at least `n` line feeds.
bool holds_lines(std::string_view text, std::size_t n) {
    std::size_t found = 0;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (++found >= n) return true;
    }
    return false;
}

// A trailing "/" alone marks a folder in a source list; the disk is not asked.
bool is_folder_source(std::string_view source) { return !source.empty() && source.back() == '/'; }

// Keeps one pair per source in list order, with empty text where nothing could be read.
std::vector<SourceText> read_all(const std::vector<std::string>& sources, const std::string& root, std::size_t n) {
    std::vector<SourceText> pairs;
    pairs.reserve(sources.size());
    for (const auto& source : sources) pairs.emplace_back(source, read_head_lines(root, source, n));
    return pairs;
}

// Spelled with json::array because a bare {"string"} can be taken for a plain string instead of a
// list of one.
json text_list_example() { return json::array({"string"}); }

// One entry with non-empty text is enough. A missing list or a member of another type counts as no
// text, so no lookup here can throw.
bool has_text_member(const json& input, const char* list_key, const char* text_key) {
    if (!input.is_object()) return false;
    auto list = input.find(list_key);
    if (list == input.end() || !list->is_array()) return false;
    for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        auto text = entry.find(text_key);
        if (text != entry.end() && text->is_string() && !text->get_ref<const std::string&>().empty()) return true;
    }
    return false;
}

}  // namespace

// All or nothing: ["a", 1] gives an empty list, not ["a"], so a damaged list is never used in
// part.
std::vector<std::string> read_source_list(std::string_view sources_text) {
    // The false turns parse exceptions off; malformed text comes back as a discarded value, tested
    // next.
    json value = json::parse(sources_text, nullptr, false);
    if (value.is_discarded() || !value.is_array()) return {};
    std::vector<std::string> sources;
    for (const auto& entry : value) {
        if (!entry.is_string()) return {};
        sources.push_back(entry.get<std::string>());
    }
    return sources;
}

// Returns at most n lines joined by line feeds, without a final one. A refused path, a missing
// file and a failed read all give the same empty text, so callers cannot tell them apart;
// open_source_confined is there for that.
std::string read_head_lines(const std::string& root, const std::string& relative, std::size_t n) {
    if (n == 0 || relative.empty()) return {};
    const std::filesystem::path rel(relative);
    // Lexical confinement first: no absolute source, no climb out of the root.
    if (rel.is_absolute()) return {};
    // Compared part by part, so "a..b" is an ordinary name, while "a/../b" is refused even though
    // it would stay inside the root.
    for (const auto& part : rel) {
        if (part == "..") return {};
    }
    auto dir = platform::ConfinedDir::open_root(root);
    if (!dir) return {};
    std::string content;
    // Each round reads again from the start of the file with a limit four times as large,
    // replacing the earlier bytes.
    for (std::size_t cap = kFirstRead;; cap = std::min(cap * 4, kReadCap)) {
        auto bytes = dir->read_file_prefix(rel, cap);
        if (!bytes || !*bytes) return {};
        content = std::move(**bytes);
        // Fewer bytes than asked for means the whole file is in. Otherwise n line feeds prove that
        // the first n lines are complete. At the bound the loop ends with whatever was read.
        if (content.size() < cap || cap == kReadCap || holds_lines(content, n)) break;
    }
    const std::string_view text = content;
    std::string out;
    std::size_t taken = 0;
    std::size_t start = 0;
    bool first = true;
    while (taken < n && start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool last = end == std::string_view::npos;
        std::string_view line = text.substr(start, last ? std::string_view::npos : end - start);
        // Takes the carriage return of a CRLF ending, so both line-ending styles give the same
        // excerpt.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        ++taken;
        // A line that is not valid UTF-8 is left out but still counts: with n = 3 and a bad second
        // line, "a", bad, "c", "d" gives "a\nc".
        if (util::text::is_valid_utf8(line)) {
            // Tests a flag and not whether the output is empty, because a blank first line adds no
            // characters yet must keep its line feed.
            if (!first) out += '\n';
            out.append(line);
            first = false;
        }
        if (last) break;
        start = end + 1;
    }
    return out;
}

// Runs each pair through redaction and drops those it returns nothing for, so the result may be
// shorter than the input. The label only goes to the redaction call; each object carries just the
// two named members.
std::vector<json> pack_upload_snippets(std::string_view label, const std::vector<SourceText>& pairs,
                                       std::string_view path_key, std::string_view text_key) {
    const redaction::SnippetShape shape{label, path_key, text_key};
    std::vector<json> snippets;
    for (const auto& [path, text] : pairs) {
        auto snippet = redaction::redact_upload_snippet(shape, path, text);
        if (!snippet) continue;
        json object = json::object();
        object[std::string(path_key)] = (*snippet)[std::string(path_key)];
        object[std::string(text_key)] = (*snippet)[std::string(text_key)];
        snippets.push_back(std::move(object));
    }
    return snippets;
}

// The task is built even when the file is held back: its content is then empty, which
// is_pass2_input_empty reports, so callers need no separate error path.
Pass2Task build_doc_summarization_input(std::string_view source, std::string_view text) {
    json input = json::object();
    if (auto file = redaction::hygienic_upload_file(source, text)) {
        input["file_path"] = std::move(file->path);
        input["content"] = std::move(file->content);
    } else {
        // A path that cannot be cleaned becomes an empty string, so the member is always present
        // as text.
        input["file_path"] = redaction::clean_rel_path(source).value_or(std::string());
        input["content"] = "";
    }
    // Describes the wanted answer by example: each value names a type or the allowed words. Nested
    // brace pairs that start with a text become a JSON object.
    input["output_schema"] = json{{"classification", "architecture | spec | config | doc"},
                                  {"confidence", "number"},
                                  {"key_points", text_list_example()},
                                  {"summary", "string"}};
    return Pass2Task{std::string(kDocFeature), std::move(input), std::nullopt};
}

Pass2Task build_spec_extraction_input(std::string_view module_name, const std::vector<SourceText>& files) {
    json input = json::object();
    // The list and text names used here must match those in is_pass2_input_empty, or a filled task
    // would count as empty.
    input["module_files"] = pack_upload_snippets("spec", files, "path", "content");
    input["module_name"] = std::string(module_name);
    input["output_schema"] = json{{"confidence", "number"},
                                  {"dependencies", text_list_example()},
                                  {"module_name", "string"},
                                  {"public_api", text_list_example()},
                                  {"purpose", "string"}};
    return Pass2Task{std::string(kSpecFeature), std::move(input), std::nullopt};
}

Pass2Task build_relationship_mapping_input(const std::vector<SourceText>& files) {
    json input = json::object();
    // Same packing as for the other features, but the path goes out as "name" and the excerpt as
    // "summary".
    input["modules"] = pack_upload_snippets("relationship", files, "name", "summary");
    input["output_schema"] = json{
        {"edges", json::array({json{{"confidence", "number"}, {"from", "string"}, {"kind", "string"}, {"to", "string"}}})}};
    return Pass2Task{std::string(kRelationshipFeature), std::move(input), std::nullopt};
}

// Folders are sent as names only, files as excerpts.
Pass2Task build_architecture_inference_input(const std::vector<std::string>& folders,
                                             const std::vector<SourceText>& excerpts) {
    json structure = json::array();
    for (const auto& folder : folders) {
        auto cleaned = redaction::clean_rel_path(folder);
        // Folder names do not pass through the snippet redaction, so the path tests are made here.
        if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) continue;
        structure.push_back(std::move(*cleaned));
    }
    json input = json::object();
    input["directory_structure"] = std::move(structure);
    input["file_snippets"] = pack_upload_snippets("architecture", excerpts, "path", "content");
    input["output_schema"] = json{
        {"components", json::array({json{{"confidence", "number"}, {"name", "string"}, {"role", "string"}}})},
        {"relationships", json::array({json{{"from", "string"}, {"kind", "string"}, {"to", "string"}}})}};
    return Pass2Task{std::string(kArchitectureFeature), std::move(input), std::nullopt};
}

Pass2Task build_pass2_input(std::string_view category, std::string_view sources_text, const std::string& root) {
    const std::vector<std::string> sources = read_source_list(sources_text);
    if (category == "doc") {
        // Only the first source is summarised. An empty list gives an empty path, for which
        // read_head_lines returns empty text.
        const std::string first = sources.empty() ? std::string() : sources.front();
        return build_doc_summarization_input(first, read_head_lines(root, first, kDocLines));
    }
    if (category == "spec") {
        std::string module_name = "unknown";
        if (!sources.empty()) {
            // The module takes the cleaned path of its first source; "unknown" stays when the list
            // is empty or that path cannot be cleaned.
            if (auto cleaned = redaction::clean_rel_path(sources.front())) module_name = std::move(*cleaned);
        }
        return build_spec_extraction_input(module_name, read_all(sources, root, kSpecLines));
    }
    if (category == "architecture") {
        std::vector<std::string> folders;
        std::vector<SourceText> excerpts;
        for (const auto& source : sources) {
            if (is_folder_source(source)) {
                folders.push_back(source);
                continue;
            }
            std::string text = read_head_lines(root, source, kArchitectureLines);
            // Files without text are dropped at once, unlike in read_all, which keeps their pairs.
            if (!text.empty()) excerpts.emplace_back(source, std::move(text));
        }
        return build_architecture_inference_input(folders, excerpts);
    }
    // Reached for every other category, so an unknown one is also treated as relationship mapping.
    return build_relationship_mapping_input(read_all(sources, root, kRelationshipLines));
}

// Looks at the finished input, after redaction, so a task whose files were read but all held back
// counts as empty too.
bool is_pass2_input_empty(const Pass2Task& task) {
    const json& input = task.input;
    if (task.feature == kSpecFeature) return !has_text_member(input, "module_files", "content");
    if (task.feature == kArchitectureFeature) return !has_text_member(input, "file_snippets", "content");
    if (task.feature == kDocFeature) {
        if (!input.is_object()) return true;
        auto content = input.find("content");
        return content == input.end() || !content->is_string() || content->get_ref<const std::string&>().empty();
    }
    // Any feature not named above is judged by the relationship layout, matching the fallback in
    // build_pass2_input.
    return !has_text_member(input, "modules", "summary");
}

// Tells apart what read_head_lines folds into empty text. A zero code means the file could be
// opened.
std::error_code open_source_confined(const std::string& root, const std::string& cleaned) {
    auto dir = platform::ConfinedDir::open_root(root);
    if (!dir) return std::error_code(dir.error().error ? dir.error().error : EACCES, std::generic_category());
    // A limit of zero bytes: only the outcome of opening matters here, not the content.
    auto read = dir->read_file_prefix(std::filesystem::path(cleaned), 0);
    if (!read) {
        if (read.error().kind == platform::ConfinedError::Kind::Link) return std::make_error_code(std::errc::too_many_symbolic_link_levels);
        return std::error_code(read.error().error ? read.error().error : EIO, std::generic_category());
    }
    // The call succeeded but found no file; the caller below passes over this code.
    if (!*read) return std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
}

// Lists the cleaned paths of files that are there but cannot be opened, in list order. The opener
// is passed in, so its error code alone decides the outcome.
std::vector<std::string> unreadable_pass2_sources(std::string_view category, std::string_view sources_text,
                                                  const std::string& root, const SourceOpener& open) {
    std::vector<std::string> sources = read_source_list(sources_text);
    // A doc task reads only its first source, so trouble with later ones must not be reported.
    if (category == "doc" && sources.size() > 1) sources.resize(1);
    std::vector<std::string> listed;
    for (const auto& source : sources) {
        if (is_folder_source(source)) continue;
        auto cleaned = redaction::clean_rel_path(source);
        // Sources turned away by the path tests are not reported, whether or not they can be
        // opened.
        if (!cleaned || redaction::is_sensitive_upload_path(*cleaned)) continue;
        std::error_code status_error;
        const auto status = std::filesystem::status(std::filesystem::path(root) / *cleaned, status_error);
        // Catches a folder listed without its trailing "/". When the status itself fails, the
        // opener decides.
        if (!status_error && std::filesystem::is_directory(status)) continue;
        const std::error_code opened = open(root, *cleaned);
        // A file that has since gone is not unreadable; only other failures, such as denied access
        // or a refused link, are listed.
        if (!opened || opened == std::errc::no_such_file_or_directory) continue;
        listed.push_back(std::move(*cleaned));
    }
    return listed;
}

}  // namespace kestrune::services::pass2

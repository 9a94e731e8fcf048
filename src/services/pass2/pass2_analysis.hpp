// The second pass's task inputs: one selected import gap becomes one gateway task, chosen by the
// gap's category (byte for byte) with bounded excerpts of its suggested sources.
//
//   "doc"          -> pass2_doc_summarization,      first source only, 500 lines
//   "spec"         -> pass2_spec_extraction,        every source,      200 lines
//   "architecture" -> pass2_architecture_inference, folders listed, files at 50 lines
//   anything else  -> pass2_relationship_mapping,   every source,      100 lines
//
// Files are read through the confined reader below the project root (no link followed; a source
// that is absolute or climbs out with ".." reads as empty). Every path is cleaned and every excerpt
// scrubbed by the upload hygiene before it goes into a task; sensitive files send nothing. Touches
// no database and sends nothing; any thread.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrune::services::pass2 {

inline constexpr std::string_view kDocFeature = "pass2_doc_summarization";
inline constexpr std::string_view kSpecFeature = "pass2_spec_extraction";
inline constexpr std::string_view kArchitectureFeature = "pass2_architecture_inference";
inline constexpr std::string_view kRelationshipFeature = "pass2_relationship_mapping";

struct Pass2Task {
    std::string feature;
    nlohmann::json input;                   // object; keys in ascending byte order
    std::optional<nlohmann::json> context;  // always none here
};

// A (source as written, text) pair.
using SourceText = std::pair<std::string, std::string>;

// The gap's `suggested_sources` as a list of texts; anything but a JSON array of texts (trailing
// white space allowed) gives the empty list.
std::vector<std::string> read_source_list(std::string_view sources_text);

// The first `n` lines of `root`/`relative` (joined unchanged) through the confined reader: line
// feeds end lines, a carriage return before one is dropped, a line that is not valid UTF-8 is left
// out but counted. Any failure gives the empty text.
std::string read_head_lines(const std::string& root, const std::string& relative, std::size_t n);

Pass2Task build_pass2_input(std::string_view category, std::string_view sources_text, const std::string& root);

Pass2Task build_doc_summarization_input(std::string_view source, std::string_view text);
Pass2Task build_spec_extraction_input(std::string_view module_name, const std::vector<SourceText>& files);
Pass2Task build_relationship_mapping_input(const std::vector<SourceText>& files);
Pass2Task build_architecture_inference_input(const std::vector<std::string>& folders,
                                             const std::vector<SourceText>& excerpts);

// The accepted pairs as {path_key: cleaned path, text_key: scrubbed text}, in order; refused pairs
// left out; each redaction logged as "upload snippet redacted" under `label`.
std::vector<nlohmann::json> pack_upload_snippets(std::string_view label, const std::vector<SourceText>& pairs,
                                                 std::string_view path_key, std::string_view text_key);

// True when the task carries no text worth sending.
bool is_pass2_input_empty(const Pass2Task& task);

// How a source file is opened for the unreadable check: an empty error when it opened,
// `no_such_file_or_directory` when it is not there, any other error when it refused. Tests replace
// it to stand for a file that exists and will not open.
using SourceOpener = std::function<std::error_code(const std::string& root, const std::string& cleaned)>;
std::error_code open_source_confined(const std::string& root, const std::string& cleaned);

// The cleaned sources (only the first for "doc") that exist, are no folder, are not sensitive and
// still cannot be opened.
std::vector<std::string> unreadable_pass2_sources(std::string_view category, std::string_view sources_text,
                                                  const std::string& root,
                                                  const SourceOpener& open = open_source_confined);

}  // namespace kestrune::services::pass2

/*
 * Judges documents by name and path alone, without opening a file. A path is lower-cased, its
 * separators are unified, and it is then searched for whole words, with "doc" as the answer when
 * none is found. The whole path is searched, so a folder name can decide the category just as the
 * file name can.
 */
#include "services/scan/doc_category.hpp"

#include <array>
#include <span>
#include <string>

#include "services/scan/scan_files.hpp"
#include "services/scan/scan_stages.hpp"
#include "util/case_map.hpp"

namespace kestrune::services::scan {

namespace {

constexpr std::array<std::string_view, 2> kArchitectureWords{"architecture", "design"};
// Plurals need their own entries because only whole words count: "spec" is not found in "specs".
constexpr std::array<std::string_view, 5> kSpecWords{"spec", "specs", "specification", "requirement",
                                                      "requirements"};
constexpr std::array<std::string_view, 3> kDocumentExtensions{"md", "rst", "mdx"};

// Bytes of a multi-byte UTF-8 character lie outside these ranges, whether char is signed or not,
// so they end a word.
bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool contains_any_word(std::string_view text, std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (contains_word(text, word)) return true;
    }
    return false;
}

}  // namespace

bool contains_word(std::string_view text, std::string_view word) {
    // find() reports an empty word at position 0, so it is refused before the search.
    if (word.empty()) return false;
    std::size_t from = 0;
    while (true) {
        const std::size_t at = text.find(word, from);
        if (at == std::string_view::npos) return false;
        const std::size_t end = at + word.size();
        const bool open_before = at == 0 || !is_word_byte(text[at - 1]);
        const bool open_after = end == text.size() || !is_word_byte(text[end]);
        if (open_before && open_after) return true;
        // Moves on one byte after a refused hit. In "specs/spec.md" the "spec" at 0 is refused
        // because 's' follows; the one at 6 stands between '/' and '.' and is accepted.
        from = at + 1;
    }
}

bool is_document_file_name(std::string_view name) {
    const auto extension = file_extension(name);
    if (!extension) return false;
    for (std::string_view accepted : kDocumentExtensions) {
        if (equals_ascii_ci(*extension, accepted)) return true;
    }
    return false;
}

// Lower-casing comes first because the word lists and the folder name below are lower case and
// compared byte for byte.
std::string_view classify_doc_path(std::string_view relative_path) {
    std::string path = util::to_lower_unicode(relative_path);
    for (char& c : path) {
        // The word search treats both separators alike; it is the search for "superpowers/" that
        // needs the '/'.
        if (c == '\\') c = '/';
    }
    // Notes of the superpowers agent tooling talk about designs and specs without being either.
    if (path.find("superpowers/") != std::string::npos) return "doc";
    // Architecture words win over spec words wherever they stand: "docs/design/api-spec.md" is
    // "architecture".
    if (contains_any_word(path, kArchitectureWords)) return "architecture";
    if (contains_any_word(path, kSpecWords)) return "spec";
    return "doc";
}

}  // namespace kestrune::services::scan

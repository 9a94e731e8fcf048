/*
 * Matches free text against known project paths by set lookup instead of searching the text for
 * each path. The text is cut once into lower-cased tokens that fill two sets: one of whole tokens
 * and their slash-separated parts, and a narrower one of last parts from tokens written with a dot
 * or slash. A known path is then broken into keys of the same form and looked up there. Sentence
 * splitting is independent of this and shares only the character decoding.
 */
#include "services/utterance_scan/path_mentions.hpp"

#include <algorithm>
#include <array>
#include <unordered_set>

#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::services::utterance_scan {

namespace {

using WordSet = std::unordered_set<std::string>;

// Found in nearly every tree: a bare word naming one of these says nothing about a file.
constexpr std::array<std::string_view, 8> kCommonFolders = {"src",  "app",   "lib",      "api",
                                                            "test", "tests", "features", "components"};
// With this list, "update the index" does not mention src/index.ts, while "web/index" does,
// because its last part was written as a path.
constexpr std::array<std::string_view, 12> kCommonStems = {"mod",   "lib",   "main",  "test",  "page",   "index",
                                                           "tests", "utils", "types", "route", "config", "layout"};

// The bound of 0x80 keeps the argument within the range std::ispunct accepts. The four excepted
// marks stay inside tokens, so "(src/my-file.rs)," yields src/my-file.rs.
bool is_separator(char32_t c) {
    if (c < 0x80 && std::ispunct(static_cast<int>(c))) return c != '-' && c != '.' && c != '/' && c != '_';
    return util::text::is_unicode_space(c);
}

std::string_view without_trailing_dots(std::string_view text) {
    while (text.ends_with('.')) text.remove_suffix(1);
    return text;
}

// There is at least one part even for empty text, so callers may use back() unchecked; "a/" gives
// "a" and "".
std::vector<std::string_view> split_at_slash(std::string_view text) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = text.find('/', start);
        parts.push_back(text.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return parts;
        start = slash + 1;
    }
}

struct MentionSets {
    WordSet words;
    WordSet names;  // last components of tokens written as a file name or path
};

// Trailing dots go before the test for a dot or slash, so "src." at the end of a sentence stays a
// bare word, while "./src" puts "src" among the names. The parts are views into the local token,
// so the sets must store copies.
void add_token(MentionSets& sets, std::string_view raw) {
    const std::string token = util::text::to_lower_ascii(without_trailing_dots(raw));
    sets.words.insert(token);
    const auto parts = split_at_slash(token);
    for (const auto part : parts) sets.words.emplace(without_trailing_dots(part));
    if (token.find_first_of("./") != std::string::npos) sets.names.emplace(without_trailing_dots(parts.back()));
}

MentionSets mention_sets(std::string_view text) {
    MentionSets sets;
    // npos means that no token is open.
    std::size_t start = std::string_view::npos;
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        if (is_separator(c.value)) {
            if (start != std::string_view::npos) add_token(sets, text.substr(start, pos - start));
            start = std::string_view::npos;
        } else if (start == std::string_view::npos) {
            start = pos;
        }
        pos += c.length;
    }
    // A token that runs to the end of the text meets no separator, so it is added here.
    if (start != std::string_view::npos) add_token(sets, text.substr(start));
    return sets;
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view key) {
    return std::find(list.begin(), list.end(), key) != list.end();
}

// Whether any key of the known path is found: the common ones only among written names.
bool path_is_mentioned(std::string_view known, const MentionSets& sets) {
    std::string normal(known);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    normal = util::text::to_lower_ascii(normal);
    const auto found = [&](std::string_view key, bool common) {
        // Empty keys must fail: a token such as "..." or "src/" leaves an empty string in the
        // sets.
        return !key.empty() && (common ? sets.names : sets.words).contains(std::string(key));
    };
    if (found(normal, false)) return true;
    const auto parts = split_at_slash(normal);
    // Stops before the last part, which is the file name and is tested separately below.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i].empty() || parts[i] == ".") continue;
        if (found(parts[i], listed(kCommonFolders, parts[i]))) return true;
    }
    const std::string_view file = parts.back();
    if (found(file, false)) return true;
    const std::size_t dot = file.rfind('.');
    // A leading dot alone marks no extension: ".gitignore" has no stem, while "page.test.tsx" has
    // the stem "page.test".
    if (dot == std::string_view::npos || dot == 0) return false;
    const std::string_view stem = file.substr(0, dot);
    return found(stem, listed(kCommonStems, stem));
}

}  // namespace

std::vector<std::string> find_path_mentions(std::string_view text, const std::vector<std::string>& known_paths) {
    if (known_paths.empty()) return {};
    const MentionSets sets = mention_sets(text);
    if (sets.words.empty()) return {};
    std::vector<std::string> mentioned;
    // Holds views into known_paths, which stays unchanged during the loop; a repeated path is
    // returned once.
    std::unordered_set<std::string_view> yielded;
    for (const auto& known : known_paths) {
        if (yielded.contains(known) || !path_is_mentioned(known, sets)) continue;
        yielded.insert(known);
        mentioned.push_back(known);
    }
    return mentioned;
}

std::vector<std::string_view> split_sentences(std::string_view text) {
    std::vector<std::string_view> sentences;
    const auto keep = [&](std::size_t begin, std::size_t end) {
        const auto piece = util::text::trim_unicode(text.substr(begin, end - begin));
        if (!piece.empty()) sentences.push_back(piece);
    };
    std::size_t begin = 0;
    // A mark inside a word ends nothing: "Use v1.2 now. Go" gives "Use v1.2 now." and "Go". In
    // "Wait..." only the last dot ends the sentence.
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = util::text::char_at(text, pos);
        const std::size_t next = pos + c.length;
        if (c.value == '\n') {
            keep(begin, pos);
            begin = next;
        } else if ((c.value == '.' || c.value == '!' || c.value == '?') &&
                   (next == text.size() || util::text::is_unicode_space(util::text::char_at(text, next).value))) {
            keep(begin, next);
            begin = next;
        }
        pos = next;
    }
    keep(begin, text.size());
    return sentences;
}

}  // namespace kestrune::services::utterance_scan

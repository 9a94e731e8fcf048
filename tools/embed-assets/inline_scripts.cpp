/*
 * Collects the bodies of inline scripts from an HTML text. inline_scripts walks from one '<' to
 * the next, skips comments, and for a script tag lets read_attributes find the tag's end and
 * whether it has a src; the body runs from there to the closing script tag. A comment, tag or
 * script left unclosed ends the walk with what has been gathered so far. The results are views
 * into html, whose bytes must outlive them.
 */
#include "inline_scripts.hpp"

#include <cctype>

namespace kestrune::embed_assets {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// `text` at `pos` begins with `word` (ASCII, any case).
bool at_word(std::string_view text, std::size_t pos, std::string_view word) {
    // pos must not exceed the text's size, or the unsigned subtraction wraps. The word must be in
    // small letters, since only the text is folded.
    if (text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (lower(text[pos + i]) != word[i]) return false;
    }
    return true;
}

std::size_t find_word(std::string_view text, std::size_t from, std::string_view word) {
    for (std::size_t pos = from; pos < text.size(); ++pos) {
        if (at_word(text, pos, word)) return pos;
    }
    return std::string_view::npos;
}

struct OpenTag {
    // Stays npos when the text runs out before the closing '>', which makes inline_scripts stop.
    std::size_t end = std::string_view::npos;  // just past '>'
    bool has_src = false;
};

// Reads the attributes of a tag whose name ends at `pos`, up to and including its '>'.
OpenTag read_attributes(std::string_view html, std::size_t pos) {
    OpenTag tag;
    while (pos < html.size()) {
        const char c = html[pos];
        if (c == '>') {
            tag.end = pos + 1;
            return tag;
        }
        if (is_space(c) || c == '/') {
            ++pos;
            continue;
        }
        const std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' && html[pos] != '/') ++pos;
        // The length test keeps out srcset, which also begins with src.
        if (pos - name_start == 3 && at_word(html, name_start, "src")) tag.has_src = true;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos >= html.size() || html[pos] != '=') continue;
        ++pos;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
            // A quoted value is jumped over as a whole, so a '>' inside it does not end the tag.
            const auto close = html.find(html[pos], pos + 1);
            if (close == std::string_view::npos) return tag;
            pos = close + 1;
        } else {
            while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
        }
    }
    return tag;
}

}  // namespace

std::vector<std::string_view> inline_scripts(std::string_view html) {
    std::vector<std::string_view> scripts;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const auto lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        if (html.substr(lt, 4) == "<!--") {
            const auto close = html.find("-->", lt + 4);
            if (close == std::string_view::npos) break;
            pos = close + 3;
            continue;
        }
        const std::size_t after_name = lt + 7;
        // The byte after the seven of "<script" must end the name, so a longer name such as
        // "scripts" is no match.
        if (!at_word(html, lt, "<script") || after_name >= html.size() ||
            !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
            pos = lt + 1;
            continue;
        }
        const OpenTag tag = read_attributes(html, after_name);
        if (tag.end == std::string_view::npos) break;
        // The body is raw text in which a '<' opens nothing, so only the closing tag is looked
        // for.
        const auto close = find_word(html, tag.end, "</script");
        if (close == std::string_view::npos) break;
        // A browser does not run the body of a script that has a src, so it is left out. For a
        // script tag without attributes at position 0 and the body a(), tag.end is 8 and close is
        // 11, so the view holds 3 bytes and the walk goes on at 11 + 8 = 19.
        if (!tag.has_src) scripts.push_back(html.substr(tag.end, close - tag.end));
        pos = close + 8;
    }
    return scripts;
}

}  // namespace kestrune::embed_assets

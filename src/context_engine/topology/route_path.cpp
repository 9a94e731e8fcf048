/*
 * Scans route and file paths from left to right as plain text and builds each result as a new
 * string. The route functions share helpers that strip trailing slashes and find the end of a
 * "${...}", so a '?' or '/' inside a closed interpolation neither cuts nor splits the path. The
 * relative file path join uses neither helper and works on a stack of segments. No state is kept
 * between calls.
 */
#include "context_engine/topology/route_path.hpp"

#include <vector>

namespace kestrune::context_engine::topology {
namespace {

// Starts with ':', so a placeholder spliced in for an interpolation passes `normalized_piece`
// unchanged, and normalizing twice gives the same text.
constexpr std::string_view kParam = ":param";

// Returns a view into `text`, whose buffer must outlive it; "/" alone becomes empty.
std::string_view without_trailing_slashes(std::string_view text) {
    while (!text.empty() && text.back() == '/') text.remove_suffix(1);
    return text;
}

// `text[open]` is the '$' of "${". The offset just past the '}' that closes the interpolation
// (braces inside it counted, so an object literal does not close it early), or none.
std::optional<std::size_t> interpolation_end(std::string_view text, std::size_t open) {
    std::size_t depth = 0;
    for (std::size_t i = open + 2; i < text.size(); ++i) {
        if (text[i] == '{') {
            ++depth;
        } else if (text[i] == '}') {
            if (depth == 0) return i + 1;
            --depth;
        }
    }
    return std::nullopt;
}

// Decides by the whole piece: "{id}" and ":id" give ":param", "{*rest}" and "*rest" give "*". A
// parameter after other text stays, so "v:param" is unchanged.
std::string_view normalized_piece(std::string_view piece) {
    if (piece.starts_with('*')) return "*";
    if (piece.size() >= 2 && piece.front() == '{' && piece.back() == '}') return piece[1] == '*' ? "*" : kParam;
    if (piece.starts_with(':')) return kParam;
    return piece;
}

}  // namespace

std::string trim_route_template(std::string_view url_template) {
    std::size_t cut = url_template.size();
    std::size_t i = 0;
    while (i < url_template.size()) {
        if (url_template.compare(i, 2, "${") == 0) {
            const auto end = interpolation_end(url_template, i);
            if (!end) break;
            // Jumps over the interpolation, so "/a/${x?b:c}/d?q=1" is cut at the second '?' and
            // gives "/a/${x?b:c}/d".
            i = *end;
            continue;
        }
        if (url_template[i] == '?') {
            cut = i;
            break;
        }
        ++i;
    }
    return std::string(without_trailing_slashes(url_template.substr(0, cut)));
}

std::string join_route_path(std::string_view prefix, std::string_view suffix) {
    prefix = without_trailing_slashes(prefix);
    if (prefix.empty()) return std::string(suffix);
    // A root route inside a nest takes the nest's own path: "/api" + "/" gives "/api".
    if (suffix.empty() || suffix == "/") return std::string(prefix);
    std::string joined(prefix);
    if (!suffix.starts_with('/')) joined += '/';
    joined += suffix;
    return joined;
}

std::string normalize_route_template(std::string_view route) {
    std::string spliced;
    spliced.reserve(route.size());
    std::size_t from = 0;
    while (true) {
        const std::size_t open = route.find("${", from);
        if (open == std::string_view::npos) {
            spliced += route.substr(from);
            break;
        }
        spliced += route.substr(from, open - from);
        // Interpolations go before the split at '/', since one may hold a slash itself:
        // "/a/${b/c}/d" becomes "/a/:param/d".
        spliced += kParam;
        const auto end = interpolation_end(route, open);
        if (!end) break;  // an unclosed interpolation swallows the rest
        from = *end;
    }

    const std::string_view trimmed = without_trailing_slashes(spliced);
    std::string normal;
    normal.reserve(trimmed.size());
    std::size_t start = 0;
    while (true) {
        const std::size_t slash = trimmed.find('/', start);
        // Empty pieces are kept, which preserves the leading slash: "/users/{id}/" splits into "",
        // "users" and "{id}" and gives "/users/:param".
        const std::string_view piece =
            trimmed.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        normal += normalized_piece(piece);
        if (slash == std::string_view::npos) break;
        normal += '/';
        start = slash + 1;
    }
    return normal;
}

std::optional<std::string> join_relative_path(std::string_view base, std::string_view relative) {
    std::vector<std::string_view> segments;
    const auto for_each_piece = [](std::string_view text, auto&& visit) {
        std::size_t start = 0;
        while (true) {
            const std::size_t slash = text.find('/', start);
            const bool last = slash == std::string_view::npos;
            if (!visit(text.substr(start, last ? std::string_view::npos : slash - start))) return false;
            if (last) return true;
            start = slash + 1;
        }
    };
    for_each_piece(base, [&](std::string_view piece) {
        if (!piece.empty()) segments.push_back(piece);
        return true;
    });
    const bool inside = for_each_piece(relative, [&](std::string_view piece) {
        if (piece.empty() || piece == ".") return true;
        if (piece == "..") {
            // With base "a/b", "../../c" gives "c", while a third ".." finds no segment left and
            // fails the whole join.
            if (segments.empty()) return false;
            segments.pop_back();
            return true;
        }
        segments.push_back(piece);
        return true;
    });
    if (!inside) return std::nullopt;
    std::string joined;
    for (const auto segment : segments) {
        if (!joined.empty()) joined += '/';
        joined += segment;
    }
    return joined;
}

}  // namespace kestrune::context_engine::topology

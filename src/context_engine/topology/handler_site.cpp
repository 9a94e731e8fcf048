/*
 * Finds the file and line of the function behind a route's handler path. The leaves from
 * `file_use_leaves` must be ready first: `handler_target` uses them to turn the handler into a
 * module path and a function name. `handler_site` then resolves that module to a file and looks
 * the name up in the file's function index, which it builds once and keeps in the caller's cache.
 * A step that finds nothing ends the search with the place of the route call.
 */
#include "context_engine/topology/handler_site.hpp"

#include <algorithm>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::uint32_t kStepsPerByte = 16;
// Every `use` word reads its declaration up to the next ';', so many `use` words before one ';'
// hand the parser overlapping declarations. The parser stops early on most of them and says what
// it read; a file may spend this many bytes of parsing per byte of its text (plus a floor for
// small files) before its reading stops there.
constexpr std::size_t kParseBytesPerByte = 16;
constexpr std::size_t kParseBytesFloor = 64 * 1024;

// "a::b" gives "a" and "b"; a path without "::" gives itself as the one segment, so the result is
// never empty. The segments are views into `path`.
std::vector<std::string_view> split_path(std::string_view path) {
    std::vector<std::string_view> segments;
    for (std::size_t start = 0;;) {
        const std::size_t sep = path.find("::", start);
        segments.push_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) return segments;
        start = sep + 2;
    }
}

// An empty range gives an empty string. The separator depends on the text so far, so a leading
// empty segment vanishes: "::a::b" is split and joined again as "a::b".
std::string join_segments(std::vector<std::string_view>::const_iterator first, std::vector<std::string_view>::const_iterator last) {
    std::string joined;
    for (auto it = first; it != last; ++it) {
        if (!joined.empty()) joined += "::";
        joined += *it;
    }
    return joined;
}

// The regions strictly inside some inline module body, merged, in text order.
std::vector<std::pair<std::size_t, std::size_t>> inline_module_interiors(const std::vector<NamedSpan>& spans) {
    std::vector<std::pair<std::size_t, std::size_t>> merged;
    for (const NamedSpan& span : spans) {  // outer before inner, in text order
        // Spans (10,50), (20,30) and (60,80) become (10,50) and (60,80). This relies on the spans
        // being ordered by start.
        if (!merged.empty() && span.start < merged.back().second) {
            merged.back().second = std::max(merged.back().second, span.end);
        } else {
            merged.emplace_back(span.start, span.end);
        }
    }
    return merged;
}

// The regions are disjoint and sorted, so only the last one that starts before `offset` can hold
// it. With (10,50) and (60,80), offset 30 is inside, while 10 and 50 are outside.
bool inside_any(const std::vector<std::pair<std::size_t, std::size_t>>& interiors, std::size_t offset) {
    const auto it = std::lower_bound(interiors.begin(), interiors.end(), offset,
                                     [](const auto& region, std::size_t at) { return region.first < at; });
    return it != interiors.begin() && offset < std::prev(it)->second;
}

}  // namespace

std::vector<UseLeaf> file_use_leaves(const LexedSource& lexed, const std::vector<NamedSpan>& inline_mods, bool* gave_up) {
    const util::Regex& use = cached_regex<R"(\buse\b)", kStepsPerByte>();
    const std::string_view code = lexed.code;
    const auto interiors = inline_module_interiors(inline_mods);
    // A text of 1,000 bytes may spend 65,536 + 16,000 = 81,536 bytes of parsing.
    std::size_t allowance = kParseBytesFloor + kParseBytesPerByte * code.size();
    std::size_t semicolon = 0;       // the first ';' at or after `semicolon_from`
    std::size_t semicolon_from = 1;  // nothing known yet
    std::vector<UseLeaf> leaves;
    util::RegexMatches matches(use, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto word = *matches.group(0);
        if (inside_any(interiors, word.begin)) continue;
        // One found ';' serves each `use` word before it, which saves a new scan per word. A
        // failed search is remembered too, as npos is never less than `word.end`.
        if (semicolon_from > word.end || semicolon < word.end) {
            semicolon = code.find(';', word.end);
            semicolon_from = word.end;
        }
        if (semicolon == std::string_view::npos) continue;
        UseTreeRead read = read_use_tree(code.substr(word.end, semicolon - word.end), allowance);
        if (read.gave_up) {
            // Shares the report below with a search that gave up; the leaves read so far are still
            // returned.
            status = util::SearchStatus::GaveUp;
            break;
        }
        // The cost is capped at what is left, as the unsigned allowance would otherwise wrap to a
        // huge value.
        allowance -= std::min(read.cost, allowance);
        if (!read.leaves) continue;
        for (auto& leaf : *read.leaves) leaves.push_back(std::move(leaf));
    }
    // The flag is only ever raised, so the caller must set it to false beforehand.
    if (status == util::SearchStatus::GaveUp && gave_up != nullptr) *gave_up = true;
    return leaves;
}

// Repeated bindings are fine while they agree: `h` bound twice to "a::h" gives "a::h", but "a::h"
// and "b::h" give none.
std::optional<std::string> use_alias_target(const std::vector<UseLeaf>& leaves, std::string_view name) {
    const UseLeaf* first = nullptr;
    for (const UseLeaf& leaf : leaves) {
        if (leaf.binding != name) continue;
        if (first == nullptr) {
            first = &leaf;
        } else if (leaf.path != first->path) {
            return std::nullopt;
        }
    }
    if (first == nullptr) return std::nullopt;
    return first->path;
}

std::optional<std::pair<std::string, std::string>> handler_target(std::string_view handler, const std::vector<UseLeaf>& leaves) {
    const std::vector<std::string_view> segments = split_path(handler);
    if (segments.size() >= 2) {
        const std::string_view first = segments.front();
        std::string function(segments.back());
        const auto module_end = std::prev(segments.end());
        // These words already say where the path starts, so the leaves are not asked:
        // "crate::api::list" gives "crate::api" and "list".
        if (first == "self" || first == "crate" || first == "super") {
            return std::pair(join_segments(segments.begin(), module_end), std::move(function));
        }
        // `use_alias_target` returns none both for an unbound name and for a contradictory one.
        // This test tells them apart: a contradictory name ends the search, an unbound one is
        // taken as a module below the current one.
        const bool bound = std::any_of(leaves.begin(), leaves.end(), [&](const UseLeaf& leaf) { return leaf.binding == first; });
        if (bound) {
            auto target = use_alias_target(leaves, first);
            if (!target) return std::nullopt;
            // With `api` bound to "crate::web::api", the handler "api::v1::list" gives
            // "crate::web::api::v1" and "list".
            const std::string rest = join_segments(std::next(segments.begin()), module_end);
            if (!rest.empty()) *target += "::" + rest;
            return std::pair(std::move(*target), std::move(function));
        }
        return std::pair("self::" + join_segments(segments.begin(), module_end), std::move(function));
    }
    // A bare name is followed only through a `use` binding. Without one the result is none, and
    // `handler_site` answers with the route call.
    const auto target = use_alias_target(leaves, handler);
    if (!target) return std::nullopt;
    const std::size_t sep = target->rfind("::");
    if (sep == std::string::npos) return std::nullopt;
    return std::pair(target->substr(0, sep), target->substr(sep + 2));
}

FunctionLineIndex function_line_index(std::string_view text, bool* gave_up) {
    // The name must be followed by '<' or '('. A raw prefix stays out of the captured name, so `fn
    // r#type(` is indexed as "type".
    const util::Regex& fn = cached_regex<R"(\bfn\s+(?:r#)?([A-Za-z_][A-Za-z0-9_]*)\s*[<(])", kStepsPerByte>();
    const LexedSource lexed = lex_rust(text);
    const std::string_view code = lexed.code;
    FunctionLineIndex index;
    util::RegexMatches matches(fn, code);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const auto name = *matches.group(1);
        // `try_emplace` leaves an existing entry alone, which keeps the first definition when a
        // name occurs again.
        index.try_emplace(std::string(code.substr(name.begin, name.end - name.begin)),
                          static_cast<std::int64_t>(lexed.line_of(matches.group(0)->begin)));
    }
    if (status == util::SearchStatus::GaveUp && gave_up != nullptr) *gave_up = true;
    return index;
}

HandlerSite handler_site(std::string_view handler, std::string_view route_file, std::int64_t route_line,
                         const HandlerLookup& lookup) {
    const HandlerSite fallback{std::string(route_file), route_line};
    const auto target = handler_target(handler, lookup.leaves);
    if (!target) return fallback;
    const auto place = resolve_rust_path(lookup.modules, route_file, {}, target->first);
    if (!place) return fallback;
    const auto file = module_file(lookup.modules, place->crate_id, place->segments);
    if (!file) return fallback;
    const auto text = lookup.texts.find(*file);
    if (text == lookup.texts.end()) return fallback;
    auto cached = lookup.cache.find(std::string(*file));
    if (cached == lookup.cache.end()) {
        bool gave_up = false;
        // An index cut short by a give-up is cached as well, so the file is neither searched nor
        // noted again while this cache lives.
        cached = lookup.cache.emplace(std::string(*file), function_line_index(text->second, &gave_up)).first;
        if (gave_up) note_regex_give_up(*file);
    }
    const auto line = cached->second.find(target->second);
    if (line == cached->second.end()) return fallback;
    return HandlerSite{std::string(*file), line->second};
}

}  // namespace kestrune::context_engine::topology

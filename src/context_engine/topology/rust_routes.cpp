/*
 * Turns the `.route("...", ...)` calls of Rust files into graph nodes and edges. One `CallState`,
 * holding the texts of the pass's Rust files and its module map, is filled before the first file
 * is read, since a handler may be defined in a file other than its route's. `read_file` then lexes
 * a file, searches it for route calls, works out the full paths and splits the handler argument
 * into method sites. `add_site` writes the drafts for a site, once per path. Offsets found in the
 * lexed code are also used on the source text, so the two must stay aligned.
 */
#include "context_engine/topology/rust_routes.hpp"

#include <algorithm>
#include <array>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/handler_site.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/route_mounts.hpp"
#include "context_engine/topology/route_path.hpp"
#include "context_engine/topology/route_search.hpp"
#include "context_engine/topology/rust_modules.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "rust_routes";
constexpr std::string_view kRouteKind = "route";
constexpr std::string_view kHandlerKind = "handler";
constexpr std::string_view kRoutesTo = "routes_to";
// Search budget of the route pattern, in steps per byte of text; a search that runs out ends as
// `GaveUp`.
constexpr std::uint32_t kStepsPerByte = 16;

struct MethodWord {
    std::string_view word;
    std::string_view method;
};
// Words are compared exactly, so `any(h)` or `GET(h)` yields no method site.
constexpr std::array<MethodWord, 5> kMethods = {{
    {"get", "GET"}, {"post", "POST"}, {"put", "PUT"}, {"delete", "DELETE"}, {"patch", "PATCH"},
}};

// One method call as byte offsets into the code, the argument being [arg_start, arg_end) without
// its parentheses. For `get(h)` at offset 0 these are word_start 0, arg_start 4 and arg_end 5.
struct MethodSite {
    std::string_view method;
    std::size_t word_start = 0;
    std::size_t arg_start = 0;
    std::size_t arg_end = 0;
};

bool is_layout_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
// Bytes from 0x80 up count as word bytes so that a non-ASCII identifier stays whole: the `get` at
// the end of `éget` is not taken for a method. The parameter is unsigned because a plain char may
// be negative there.
bool is_word_byte(unsigned char c) { return is_ascii_alnum(c) || c == '_' || c >= 0x80; }
bool is_opener(char c) { return c == '(' || c == '[' || c == '{'; }

// May return `code.size()`, so callers check the bound before reading the character.
std::size_t skip_layout(std::string_view code, std::size_t p) {
    while (p < code.size() && is_layout_space(code[p])) ++p;
    return p;
}

std::optional<std::string_view> method_of(std::string_view word) {
    for (const MethodWord& m : kMethods) {
        if (m.word == word) return m.method;
    }
    return std::nullopt;
}

// The method calls of a route's handler argument [begin, end): `get(h).post(g)`, `routing::get(h)`;
// bracketed groups such as `.layer(x)` are skipped whole.
std::vector<MethodSite> method_sites(std::string_view code, const BracketTree& brackets, std::size_t begin, std::size_t end) {
    std::vector<MethodSite> sites;
    // Traced on `get(h).post(g)` from 0: `get` ends at 3, its brackets are 3 and 5, and the scan
    // resumes at 6; the dot is stepped over, and `post` at 7 gives the argument [12, 13).
    std::size_t i = begin;
    while (i < end) {
        const auto c = static_cast<unsigned char>(code[i]);
        if (is_opener(static_cast<char>(c))) {
            i = brackets.closer_of(i) + 1;
        } else if (is_word_byte(c)) {
            std::size_t word_end = i;
            while (word_end < end && is_word_byte(static_cast<unsigned char>(code[word_end]))) ++word_end;
            const auto method = method_of(code.substr(i, word_end - i));
            const std::size_t open = skip_layout(code, word_end);
            if (method && open < code.size() && code[open] == '(') {
                const std::size_t close = brackets.closer_of(open);
                sites.push_back({*method, i, open + 1, close});
                i = close + 1;
            } else {
                // Only the word is passed. A bracket after it is met on a later turn and skipped
                // as a group, so the `get` inside `.layer(get(x))` gives no site.
                i = word_end;
            }
        } else {
            ++i;
        }
    }
    return sites;
}

// The handler as written, without any white space and without a turbofish; none unless it reads
// as a plain Rust path. The scan stops at the first character that settles the answer: a method
// call left open runs to the end of the file, and reading all of it for every such route would
// cost a crafted file the square of its size.
std::optional<std::string> handler_text(std::string_view source) {
    std::string text;
    for (std::size_t i = 0; i < source.size();) {
        const auto c = util::text::char_at(source, i);
        i += c.length;
        if (util::text::is_unicode_space(c.value)) continue;
        if (c.value == U'<' && text.ends_with("::")) {  // a turbofish: it and everything after go
            text.resize(text.size() - 2);
            break;
        }
        const bool plain = c.value < 0x80 && (is_ascii_alnum(static_cast<unsigned char>(c.value)) || c.value == U':' ||
                                              c.value == U'_');
        // Closures such as `|x| x` and calls such as `make(state)` end here, at the `|` or the
        // `(`.
        if (!plain) return std::nullopt;
        text.push_back(static_cast<char>(c.value));
    }
    if (text.empty() || (text.front() >= '0' && text.front() <= '9')) return std::nullopt;
    return text;
}

// Shared by the files of one `extract_shared` call. `modules` is a reference into the pass, which
// must outlive this state.
struct CallState {
    PassTexts texts;
    const RustModuleMap& modules;
    FunctionLineCache cache;
};

class RustRoutesExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    // Apart from the three fixed file names, the test looks at the whole path, so a folder counts
    // too: `src/routes_v2/list.rs` is accepted, `src/server.rs` is not.
    bool accepts(std::string_view path) const override {
        if (path.size() < 3 || !path.ends_with(".rs")) return false;
        const std::size_t slash = path.rfind('/');
        const std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
        if (last == "main.rs" || last == "lib.rs" || last == "mod.rs") return true;
        return path.find("/api/") != std::string_view::npos || path.find("routes") != std::string_view::npos ||
               path.find("handlers") != std::string_view::npos;
    }

    // With no wider pass given, handlers can be followed only within `files` themselves.
    Extraction extract(const SourceFiles& files) const override {
        ExtractionPass pass;
        pass.files = files;
        return extract_shared(files, pass);
    }

    Extraction extract_shared(const SourceFiles& files, ExtractionPass& pass) const override {
        CallState call{{}, pass.rust_module_map(), {}};
        // Texts come from the whole pass, while routes are read from `files` alone.
        for (const SourceFile* file : pass.files) {
            if (file->path.ends_with(".rs")) call.texts.insert_or_assign(file->path, file->content);
        }
        Extraction extraction;
        for (const SourceFile* file : files) read_file(*file, call, extraction);
        return extraction;
    }

private:
    static void read_file(const SourceFile& file, CallState& call, Extraction& out) {
        // The pattern needs these exact characters, so a file without them is spared the lexing.
        if (file.content.find(".route") == std::string::npos) return;
        // Patterns search the code as UTF-8; a text that is not (the walk never hands one over)
        // has nothing this reader can read.
        if (!util::text::is_valid_utf8(file.content)) return;
        const LexedSource lexed = lex_rust(file.content);
        const std::string_view code = lexed.code;
        const MountIndex index(lexed);
        // Gathers give-ups from the index, the module spans, the use leaves and the route search.
        // Whatever was found is kept, and the file is noted once at the end.
        bool gave_up = index.gave_up();
        const std::vector<NamedSpan> inline_mods = inline_mod_spans(lexed, &gave_up);
        const std::vector<UseLeaf> leaves = file_use_leaves(lexed, inline_mods, &gave_up);
        const HandlerLookup lookup{leaves, call.modules, call.texts, call.cache};

        // The match ends on the opening quote, which is why `whole.end - 1` is the literal's
        // position below.
        const util::Regex& route = cached_regex<R"(\.route\s*\(\s*")", kStepsPerByte>();
        util::RegexMatches matches(route, code, util::TextIs::ValidUtf8);
        util::SearchStatus status;
        while ((status = matches.next()) == util::SearchStatus::Found) {
            const auto whole = *matches.group(0);
            const auto literal = literal_content(lexed, whole.end - 1);
            if (!literal) continue;
            const LiteralSpan& span = *lexed.literal_at(whole.end - 1);
            std::size_t after = span.content_end;
            // Steps over the closing quote. In `.route("/a", get(h))` the content ends at 10, so
            // `after` becomes 11, where the comma stands.
            if (after < code.size() && (file.content[after] == '"' || file.content[after] == '\'' || file.content[after] == '`')) ++after;
            const std::size_t comma = skip_layout(code, after);
            if (comma >= code.size() || code[comma] != ',') continue;  // `.route("/x")` names no handler

            const FunctionScope scope = index.innermost_scope(whole.begin);
            const LetBinding* binding = index.innermost_binding(scope, whole.begin);
            const auto nest = index.nest_prefix_at(scope, whole.begin);
            if (!nest) continue;  // deeper inside nests than any route is followed
            // A router bound to a variable may be mounted under several prefixes, and the route
            // then gets a path for each; without a binding the one base is empty.
            const std::vector<std::string> bases =
                binding ? mount_prefixes_of(index, scope, binding->name) : std::vector<std::string>{""};
            std::vector<std::string> paths;
            // Prefixes go on from the outside in: base, then nest, then the literal.
            for (const std::string& base : bases) paths.push_back(join_route_path(join_route_path(base, *nest), *literal));
            // `std::unique` drops only neighbouring equals, so the sort must come first. Mounts
            // that lead to the same path then give one route.
            std::sort(paths.begin(), paths.end());
            paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

            const std::size_t argument_end = index.brackets().level_end(comma + 1);
            for (const MethodSite& site : method_sites(code, index.brackets(), comma + 1, argument_end)) {
                add_site(file, lexed, site, paths, lookup, out);
            }
        }
        if (status == util::SearchStatus::GaveUp) gave_up = true;
        if (gave_up) note_regex_give_up(file.path);
    }

    static void add_site(const SourceFile& file, const LexedSource& lexed, const MethodSite& site,
                         const std::vector<std::string>& paths, const HandlerLookup& lookup, Extraction& out) {
        // The line is that of the method word, so in a chain spread over several lines each method
        // reports its own.
        const auto line = static_cast<std::int64_t>(lexed.line_of(site.word_start));
        const auto handler = handler_text(lexed.source.substr(site.arg_start, site.arg_end - site.arg_start));
        std::optional<HandlerSite> place;
        if (handler) place = handler_site(*handler, file.path, line, lookup);
        // The method comes from `kMethods`, so it needs no JSON escaping.
        const std::string attrs = R"({"method":")" + std::string(site.method) + R"("})";
        for (const std::string& path : paths) {
            NodeKey route{std::string(kRouteKind), path, std::string(site.method)};
            // A handler that is not a plain path still leaves its route node, with no handler node
            // or edge. `place` is set exactly when `handler` is, which makes the dereferences
            // below valid.
            if (handler) {
                out.nodes.push_back(NodeDraft{.kind = std::string(kHandlerKind),
                                              .name = *handler,
                                              .qualifier = std::nullopt,
                                              .source_file = place->file,
                                              .source_line = place->line,
                                              .attrs_json = "{}"});
                // The edge copies `route`, so it has to be built before the route node below moves
                // the key's strings away. Its location is the route call's, while the handler node
                // carries the place `handler_site` returned.
                out.edges.push_back(EdgeDraft{.source = route,
                                              .target = NodeKey{std::string(kHandlerKind), *handler, std::nullopt},
                                              .relation = std::string(kRoutesTo),
                                              .source_file = file.path,
                                              .source_line = line,
                                              .attrs_json = "{}"});
            }
            out.nodes.push_back(NodeDraft{.kind = std::move(route.kind),
                                          .name = std::move(route.name),
                                          .qualifier = std::move(route.qualifier),
                                          .source_file = file.path,
                                          .source_line = line,
                                          .attrs_json = attrs});
        }
    }
};

}  // namespace

// The class has internal linkage, so other source files obtain it through this function.
std::unique_ptr<TopologyExtractor> make_rust_routes_extractor() { return std::make_unique<RustRoutesExtractor>(); }

}  // namespace kestrune::context_engine::topology

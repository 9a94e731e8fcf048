/*
 * Finds API calls in user-interface sources and drafts them as edges from the calling file to a
 * route key. extract goes file by file: it drafts the module node, lexes the text, lets
 * read_requests and read_fetches append to one shared list, sorts that list by position and turns
 * each call into an edge. Both readers search the lexed code, where literal contents are blanked,
 * and go through the lexer's literal spans to get the method and path texts back.
 */
#include "context_engine/topology/ui_rest.hpp"

#include <algorithm>
#include <array>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/route_path.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "ui_rest";
constexpr std::string_view kModuleKind = "ui_module";
constexpr std::string_view kRouteKind = "route";
constexpr std::string_view kCalls = "calls";
constexpr std::string_view kUiTree = "App/kestrune/ui/src/";
constexpr std::string_view kApiPrefix = "/api/v1/";
// Compared as exact text, so a lower-case "get" is not taken as a method. Calls keep views of
// these entries, which stay valid for the whole run.
constexpr std::array<std::string_view, 5> kMethods = {"GET", "PUT", "POST", "PATCH", "DELETE"};
// Both patterns are linear with a bounded window (200 characters); this covers their honest work
// on a long text.
constexpr std::uint32_t kStepsPerByte = 64;

struct Call {
    std::size_t start;                   // where the pattern's match begins
    std::string route;                   // the URL template up to its query
    std::optional<std::string_view> method;
};

bool is_call_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The second argument of `request<T>(method, path)`: after the method literal and a comma, a
// quoted or template literal must open. None for a path held in a variable or built by an
// expression.
std::optional<std::string_view> path_argument(const LexedSource& lexed, const LiteralSpan& method) {
    const std::string_view code = lexed.code;
    // content_end is where the closing quote stands. It is stepped over only if it is there; a
    // literal that reaches the end of the text leaves nothing to skip.
    std::size_t at = method.content_end;
    if (at < lexed.source.size()) {
        const char closing = lexed.source[at];
        if (closing == '"' || closing == '\'' || closing == '`') ++at;
    }
    if (at >= code.size()) return std::nullopt;
    while (at < code.size() && is_call_space(code[at])) ++at;
    if (at >= code.size() || code[at] != ',') return std::nullopt;
    ++at;
    while (at < code.size() && is_call_space(code[at])) ++at;
    // `at` is now on the argument's first byte. In request<User>("GET", `/users/${id}`) that is
    // the backtick, and the result is the template's content with the interpolation still in it.
    return literal_content(lexed, at);
}

void read_requests(const LexedSource& lexed, std::string_view path, std::vector<Call>& calls) {
    // The type arguments are required, may span at most 200 characters and hold no parentheses, so
    // `request("GET", p)` is not matched, while `client.request<User>("GET", p)` is. The match
    // ends on the method's opening quote, which is why whole.end - 1 is the offset to look the
    // literal up by.
    const util::Regex& request = cached_regex<R"(\brequest\s*<[^()]{0,200}?>\s*\(\s*["'])", kStepsPerByte>();
    util::RegexMatches matches(request, lexed.code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const util::RegexSpan whole = *matches.group(0);
        const LiteralSpan* method_literal = lexed.literal_at(whole.end - 1);
        if (method_literal == nullptr) continue;
        const std::string_view method_text =
            lexed.source.substr(method_literal->content_start, method_literal->content_end - method_literal->content_start);
        const auto method = std::find(kMethods.begin(), kMethods.end(), method_text);
        if (method == kMethods.end()) continue;
        const auto route = path_argument(lexed, *method_literal);
        if (!route) continue;
        // The path is taken as written up to its query; unlike read_fetches, this reader does not
        // require the API prefix.
        calls.push_back(Call{whole.begin, trim_route_template(*route), *method});
    }
    // Calls found before the search gave up stay in the list; the path is noted as only partly
    // searched.
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(path);
}

void read_fetches(const LexedSource& lexed, std::string_view path, std::vector<Call>& calls) {
    const util::Regex& fetch = cached_regex<R"(\bfetch\s*\(\s*[`"'])", kStepsPerByte>();
    util::RegexMatches matches(fetch, lexed.code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const util::RegexSpan whole = *matches.group(0);
        const auto url = literal_content(lexed, whole.end - 1);
        if (!url) continue;
        // Whatever comes before the API prefix (a base URL, an interpolated origin) is not part of
        // the route.
        const std::size_t api = url->find(kApiPrefix);
        if (api == std::string_view::npos) continue;
        // The method stays unset because the call's options argument is not read.
        calls.push_back(Call{whole.begin, trim_route_template(url->substr(api)), std::nullopt});
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(path);
}

std::string method_attrs(std::string_view method) {
    std::string attrs = R"({"method":")";
    attrs += method;  // one of the five method names: nothing to escape
    attrs += "\"}";
    return attrs;
}

// Keeps no state between calls: extract holds all its working data in locals.
class UiRestExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override {
        // The folder is searched for anywhere in the path, so the tree may also lie below other
        // folders.
        return (path.ends_with(".ts") || path.ends_with(".tsx")) && path.find(kUiTree) != std::string_view::npos;
    }

    Extraction extract(const SourceFiles& files) const override {
        Extraction extraction;
        std::vector<Call> calls;
        for (const SourceFile* file : files) {
            NodeDraft module{.kind = std::string(kModuleKind),
                             .name = file->path,
                             .qualifier = std::nullopt,
                             .source_file = file->path,
                             .source_line = 1,
                             .attrs_json = "{}"};
            // The key has to be taken before the module is moved into the node list.
            const NodeKey from = node_key(module);
            // Added ahead of the early exits below, so a file without any call still gets its
            // node.
            extraction.nodes.push_back(std::move(module));
            const std::string_view text = file->content;
            // A cheap test that spares lexing. It loses no call, because each pattern needs one of
            // these two words.
            if (text.find("request") == std::string_view::npos && text.find("fetch") == std::string_view::npos) continue;
            // Patterns search the code as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(text)) continue;

            const LexedSource lexed = lex_js(text);
            // The list is reused across files; without this the previous file's calls would be
            // drafted again under this one.
            calls.clear();
            read_requests(lexed, file->path, calls);
            read_fetches(lexed, file->path, calls);
            // The readers append one after the other, so a request at offset 90 stands before a
            // fetch at offset 40 until this sort restores source order.
            std::stable_sort(calls.begin(), calls.end(), [](const Call& a, const Call& b) { return a.start < b.start; });
            for (Call& call : calls) {
                std::optional<std::string> qualifier;
                if (call.method) qualifier = std::string(*call.method);
                // The edge takes over the route text, so call.route must not be read after this;
                // start and method remain usable.
                extraction.edges.push_back(
                    EdgeDraft{.source = from,
                              .target = NodeKey{std::string(kRouteKind), std::move(call.route), qualifier},
                              .relation = std::string(kCalls),
                              .source_file = file->path,
                              .source_line = static_cast<std::int64_t>(lexed.line_of(call.start)),
                              .attrs_json = call.method ? method_attrs(*call.method) : "{}"});
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_ui_rest_extractor() { return std::make_unique<UiRestExtractor>(); }

}  // namespace kestrune::context_engine::topology

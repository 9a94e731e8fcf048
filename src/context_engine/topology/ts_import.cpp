#include "context_engine/topology/ts_import.hpp"

#include <algorithm>
#include <array>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/ts_resolve.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"
#include "util/utf8_chars.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "ts_import";
constexpr std::string_view kModuleKind = "ts_module";
constexpr std::string_view kImports = "imports";
constexpr std::string_view kUnresolvedAttrs = R"({"unresolved":true})";
constexpr std::array<std::string_view, 6> kAcceptedEndings = {".ts", ".js", ".tsx", ".jsx", ".mjs", ".cjs"};
// The dynamic pattern is linear; this allowance covers its honest work on a long text.
constexpr std::uint32_t kStepsPerByte = 64;
// PCRE2's match limit counts per start position, so it cannot stop a search that is quadratic
// across start positions: many "import" words in one stretch without ';' or a quote each make
// the lazy run before "from" read to the end of that stretch. The statement patterns are
// therefore tried one candidate at a time on a window, and a file may spend on those windows this
// many bytes per byte of its text (plus a floor for small files) before the search gives up.
constexpr std::size_t kWindowBytesPerByte = 16;
constexpr std::size_t kWindowBytesFloor = 64 * 1024;

struct ImportSite {
    std::size_t start;
    std::string_view specifier;
};

// The nearest character before `end` that is not white space, or none at the start of the text.
// With `stop_at_line_feed` a line feed also ends the search with none.
std::optional<char32_t> previous_non_space(std::string_view code, std::size_t end, bool stop_at_line_feed) {
    while (end > 0) {
        const auto c = util::text::char_before_at(code, end);
        if (stop_at_line_feed && c.value == U'\n') return std::nullopt;
        if (!util::text::is_unicode_space(c.value)) return c.value;
        end -= c.length;
    }
    return std::nullopt;
}

// A statement-level import or re-export must begin its statement: only white space, or code
// ending in ';', may stand before it on its line.
bool begins_statement(std::string_view code, std::size_t start) {
    const auto before = previous_non_space(code, start, true);
    return !before || *before == U';';
}

void add_site(const LexedSource& lexed, util::RegexSpan whole, std::vector<ImportSite>& sites) {
    const auto specifier = literal_content(lexed, whole.end - 1);
    if (!specifier || specifier->find("${") != std::string_view::npos) return;
    sites.push_back({whole.begin, *specifier});
}

bool after_member_dot(std::string_view code, std::size_t start) {
    return previous_non_space(code, start, false) == U'.';  // obj.require(...), x.import(...)
}

// The dynamic import or require pattern, over the whole code text.
void collect_calls(const util::Regex& pattern, const LexedSource& lexed, std::string_view path,
                   std::vector<ImportSite>& sites) {
    const std::string_view code = lexed.code;
    util::RegexMatches matches(pattern, code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const util::RegexSpan whole = *matches.group(0);
        if (!after_member_dot(code, whole.begin)) add_site(lexed, whole, sites);
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(path);
}

// A statement pattern (static import or re-export). Each of its matches starts where `candidates`
// matches and holds no ';', quote or backtick but its last byte, its opening quote: so the match
// at a candidate, if any, lies in the window from there to the next such byte, and the pattern,
// anchored at the window's start ("^(?:...)"), finds exactly it there. Windows are paid from the
// file's allowance.
void collect_statements(const util::Regex& candidates, const util::Regex& pattern, const LexedSource& lexed,
                        std::string_view path, std::vector<ImportSite>& sites) {
    const std::string_view code = lexed.code;
    std::size_t allowance = kWindowBytesFloor + kWindowBytesPerByte * code.size();
    std::size_t resume = 0;         // where the previous match ended
    std::size_t delimiter = 0;      // the first delimiter at or after `delimiter_from`
    std::size_t delimiter_from = 1; // nothing known yet
    util::RegexMatches starts(candidates, code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = starts.next()) == util::SearchStatus::Found) {
        const std::size_t p = starts.group(0)->begin;
        if (p < resume) continue;
        if (delimiter_from > p || delimiter < p) {
            delimiter = std::min(code.find_first_of(";\"'`", p), code.size());
            delimiter_from = p;
        }
        const std::size_t window = std::min(delimiter + 1, code.size()) - p;
        if (window > allowance) {
            status = util::SearchStatus::GaveUp;
            break;
        }
        allowance -= window;
        const auto [found, span] = pattern.first_match(code.substr(p, window));
        if (found == util::SearchStatus::GaveUp) {
            status = found;
            break;
        }
        if (found != util::SearchStatus::Found) continue;
        const util::RegexSpan whole{p, p + span.end};
        resume = whole.end;
        if (after_member_dot(code, whole.begin) || !begins_statement(code, whole.begin)) continue;
        add_site(lexed, whole, sites);
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(path);
}

bool is_followed_import(std::string_view specifier) {
    return (specifier.size() >= 2 && (specifier.starts_with("./") || specifier.starts_with("@/"))) ||
           (specifier.size() >= 3 && specifier.starts_with("../"));
}

class TsImportExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override {
        return std::any_of(kAcceptedEndings.begin(), kAcceptedEndings.end(),
                           [&](std::string_view ending) { return path.ends_with(ending); });
    }

    Extraction extract(const SourceFiles& files) const override {
        const util::Regex& static_import =
            cached_regex<R"(^(?:\bimport\b\s*(?:[\w$*{][^;"'`]*?\bfrom\s*)?["']))">();
        const util::Regex& re_export =
            cached_regex<R"(^(?:\bexport\s*(?:type\b\s*)?(?:\*(?:\s*as\s+[\w$]+)?|\{[^}"'`;]*\})\s*from\s*["']))">();
        const util::Regex& dynamic_import = cached_regex<R"(\b(?:import|require)\s*\(\s*["'`])", kStepsPerByte>();
        const util::Regex& import_word = cached_regex<R"(\bimport\b)", kStepsPerByte>();
        const util::Regex& export_word = cached_regex<R"(\bexport)", kStepsPerByte>();

        Extraction extraction;
        const ImportResolver resolver(files, discover_import_aliases(files));
        std::vector<ImportSite> sites;
        for (const SourceFile* file : files) {
            const NodeKey from = add_file_node(extraction, kModuleKind, file->path);
            // Patterns search the code as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;

            const LexedSource lexed = lex_js(file->content);
            sites.clear();
            collect_statements(import_word, static_import, lexed, file->path, sites);
            collect_statements(export_word, re_export, lexed, file->path, sites);
            collect_calls(dynamic_import, lexed, file->path, sites);
            std::stable_sort(sites.begin(), sites.end(),
                             [](const ImportSite& a, const ImportSite& b) { return a.start < b.start; });

            for (const ImportSite& site : sites) {
                if (!is_followed_import(site.specifier)) continue;
                const auto line = static_cast<std::int64_t>(lexed.line_of(site.start));
                const auto resolved = resolver.resolve(file->path, site.specifier);
                if (resolved && *resolved == file->path) continue;  // a file importing itself says nothing
                NodeKey to{std::string(kModuleKind), std::string(resolved ? *resolved : site.specifier), std::nullopt};
                if (!resolved) {
                    extraction.nodes.push_back(NodeDraft{.kind = std::string(kModuleKind),
                                                         .name = std::string(site.specifier),
                                                         .qualifier = std::nullopt,
                                                         .source_file = std::nullopt,
                                                         .source_line = std::nullopt,
                                                         .attrs_json = std::string(kUnresolvedAttrs)});
                }
                extraction.edges.push_back(EdgeDraft{.source = from,
                                                     .target = std::move(to),
                                                     .relation = std::string(kImports),
                                                     .source_file = file->path,
                                                     .source_line = line,
                                                     .attrs_json = "{}"});
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_ts_import_extractor() { return std::make_unique<TsImportExtractor>(); }

}  // namespace kestrune::context_engine::topology

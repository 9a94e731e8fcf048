#include "context_engine/topology/rust_use.hpp"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/enclosing_spans.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/rust_modules.hpp"
#include "context_engine/topology/use_tree.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "rust_use";
constexpr std::string_view kModuleKind = "rust_module";
constexpr std::string_view kImports = "imports";
constexpr std::string_view kUnresolvedAttrs = R"({"unresolved":true})";
// The word pattern is linear; this allowance covers its honest work on a long text.
constexpr std::uint32_t kStepsPerByte = 16;
// Every `use` word starts a body that runs to the next ';', so the bodies of one file overlap
// when a crafted file holds many `use` words before a ';' (for example `crate::use::crate::use`
// ... as one long path). The parses of one file may cost this many bytes per byte of its text
// (plus a floor for small files); past that the file's scan gives up.
constexpr std::size_t kParseBytesPerByte = 16;
constexpr std::size_t kParseBytesFloor = 64 * 1024;

bool is_tree_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

bool is_identifier_byte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b >= 0x80;
}

// Whether a body could import a crate-local path. Every leaf of a tree begins with the tree's
// first identifier, so a body that opens with any identifier but crate or super imports nothing
// this reader keeps and is not parsed at all; anything else is left to the parser.
bool may_import_crate_local(std::string_view body) {
    std::size_t p = 0;
    const auto skip_space = [&] {
        while (p < body.size() && is_tree_space(body[p])) ++p;
    };
    skip_space();
    if (body.substr(p, 2) == "::") {
        p += 2;
        skip_space();
    }
    if (p >= body.size() || !is_identifier_byte(body[p])) return true;
    const std::size_t start = p;
    if (body[p] == 'r' && p + 1 < body.size() && body[p + 1] == '#') p += 2;
    while (p < body.size() && is_identifier_byte(body[p])) ++p;
    const std::string_view first = body.substr(start, p - start);
    return first == "crate" || first == "super";
}

bool is_crate_local(std::string_view path) {
    return (path.size() >= 7 && (path.starts_with("crate::") || path.starts_with("super::"))) || path == "super";
}

// Beyond this many remembered paths a file's lookups start over: a crafted file of distinct paths
// costs lookups, never memory without bound.
constexpr std::size_t kMostRememberedTargets = 4096;

struct PathHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The import targets found for the paths of one file written outside any inline module: a file
// repeating one path (a generated one, say) resolves it once. Inside inline modules, where the
// same path can lead elsewhere at every depth, each lookup is made afresh.
class TargetMemo {
public:
    std::optional<RustImportTarget> find(const RustModuleMap& map, std::string_view file,
                                         const EnclosingSpanSweep& enclosing, std::string_view path) {
        if (!enclosing.names().empty()) return find_import_target(map, file, enclosing.names(), path);
        if (auto found = targets_.find(path); found != targets_.end()) return found->second;
        if (targets_.size() >= kMostRememberedTargets) targets_.clear();
        return targets_.emplace(std::string(path), find_import_target(map, file, {}, path)).first->second;
    }

private:
    std::unordered_map<std::string, std::optional<RustImportTarget>, PathHash, std::equal_to<>> targets_;
};

// One file's imports as found, turned into edge drafts only once all are known: the drafts are
// large, and a file of a million imports would otherwise grow the pass's list by copying it over
// and over.
struct FoundImport {
    std::string_view target;  // a module file of the map, or an entry of `unresolved`
    std::int64_t line = 0;
};
struct FoundImports {
    std::vector<FoundImport> imports;
    std::vector<std::unique_ptr<std::string>> unresolved;  // stable addresses for `target`
};

class RustUseExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override { return path.size() >= 3 && path.ends_with(".rs"); }

    Extraction extract(const SourceFiles& files) const override {
        ExtractionPass pass;
        pass.files = files;
        return extract_shared(files, pass);
    }

    Extraction extract_shared(const SourceFiles& files, ExtractionPass& pass) const override {
        const RustModuleMap& map = pass.rust_module_map();
        Extraction extraction;
        for (const SourceFile* file : files) {
            const NodeKey from = add_file_node(extraction, kModuleKind, file->path);
            // Patterns search the code as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;
            read_uses(map, *file, from, extraction);
        }
        return extraction;
    }

private:
    static void read_uses(const RustModuleMap& map, const SourceFile& file, const NodeKey& from, Extraction& extraction) {
        const util::Regex& use_word = cached_regex<R"(\buse\b)", kStepsPerByte>();
        const LexedSource lexed = lex_rust(file.content);
        const std::string_view code = lexed.code;
        bool spans_gave_up = false;
        const std::vector<NamedSpan> spans = inline_mod_spans(lexed, &spans_gave_up);
        if (spans_gave_up) note_regex_give_up(file.path);
        EnclosingSpanSweep enclosing(spans);

        TargetMemo targets;
        FoundImports found;
        std::size_t allowance = kParseBytesFloor + kParseBytesPerByte * code.size();
        // The first ';' after the previous `use`, found once for every body that ends there rather
        // than searched again from each `use` (a file of `use` words without ';' would cost the
        // square of its length).
        std::size_t semicolon = 0;
        bool semicolon_known = false;
        util::RegexMatches matches(use_word, code, util::TextIs::ValidUtf8);
        util::SearchStatus status;
        while ((status = matches.next()) == util::SearchStatus::Found) {
            const util::RegexSpan word = *matches.group(0);
            if (!semicolon_known || semicolon < word.end) {
                semicolon = code.find(';', word.end);
                semicolon_known = true;
            }
            if (semicolon == std::string_view::npos) break;  // no later `use` has a ';' either
            const std::string_view body = code.substr(word.end, semicolon - word.end);
            if (!may_import_crate_local(body)) continue;
            if (allowance == 0) {
                status = util::SearchStatus::GaveUp;
                break;
            }
            const UseTreeRead read = read_use_tree(body, allowance);
            allowance -= std::min(allowance, read.cost);
            if (read.gave_up) {
                status = util::SearchStatus::GaveUp;
                break;
            }
            if (!read.leaves) continue;
            const auto line = static_cast<std::int64_t>(lexed.line_of(word.begin));
            enclosing.advance_to(word.begin);
            for (const UseLeaf& leaf : *read.leaves) {
                add_import(map, file.path, enclosing, targets, leaf.path, line, found, extraction);
            }
        }
        if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
        add_edges(file.path, from, found, extraction);
    }

    static void add_edges(std::string_view source, const NodeKey& from, const FoundImports& found,
                          Extraction& extraction) {
        auto& edges = extraction.edges;
        const std::size_t needed = edges.size() + found.imports.size();
        // Grown by doubling as a push would, so that many small files cost no more than before.
        if (needed > edges.capacity()) edges.reserve(std::max(needed, 2 * edges.capacity()));
        for (const FoundImport& import : found.imports) {
            edges.push_back(EdgeDraft{.source = from,
                                      .target = NodeKey{std::string(kModuleKind), std::string(import.target), std::nullopt},
                                      .relation = std::string(kImports),
                                      .source_file = std::string(source),
                                      .source_line = import.line,
                                      .attrs_json = "{}"});
        }
    }

    static void add_import(const RustModuleMap& map, std::string_view source, const EnclosingSpanSweep& enclosing,
                           TargetMemo& targets, std::string_view path, std::int64_t line, FoundImports& found,
                           Extraction& extraction) {
        if (!is_crate_local(path)) return;
        const auto target = targets.find(map, source, enclosing, path);
        if (!target) {
            if (path == "super") return;
            extraction.nodes.push_back(NodeDraft{.kind = std::string(kModuleKind),
                                                 .name = std::string(path),
                                                 .qualifier = std::nullopt,
                                                 .source_file = std::nullopt,
                                                 .source_line = std::nullopt,
                                                 .attrs_json = std::string(kUnresolvedAttrs)});
            found.unresolved.push_back(std::make_unique<std::string>(path));
            found.imports.push_back({*found.unresolved.back(), line});
            return;
        }
        if (target->matched > 0 && target->file == source) return;  // an item of the source's own module
        found.imports.push_back({target->file, line});
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_rust_use_extractor() { return std::make_unique<RustUseExtractor>(); }

}  // namespace kestrune::context_engine::topology

#include "context_engine/topology/tauri_ipc.hpp"

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/lexers.hpp"
#include "context_engine/topology/node_dedup.hpp"
#include "context_engine/topology/test_paths.hpp"
#include "context_engine/topology/walk_regex_give_ups.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "tauri_ipc";
constexpr std::string_view kCommandKind = "ipc_command";
constexpr std::string_view kModuleKind = "ui_module";
constexpr std::string_view kInvokes = "invokes_ipc";
// Both patterns are linear with a bounded window (200 characters); this covers their honest work
// on a long text.
constexpr std::uint32_t kStepsPerByte = 64;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Command names are plain Rust identifiers: a call naming anything else cannot reach one.
bool is_identifier(std::string_view text) {
    if (text.empty() || !(is_ascii_letter(text[0]) || text[0] == '_')) return false;
    for (const char c : text) {
        if (!is_ascii_letter(c) && !is_ascii_digit(c) && c != '_') return false;
    }
    return true;
}

void read_commands(const SourceFile& file, std::vector<NodeDraft>& nodes) {
    // The attribute text exactly: `#[tauri::command(async)]` and other spellings are not read.
    const util::Regex& command =
        cached_regex<R"(#\[tauri::command\][\s\S]{0,200}?fn\s+([A-Za-z_][A-Za-z0-9_]*)\s*\()", kStepsPerByte>();
    if (file.content.find("tauri::command") == std::string::npos) return;
    const LexedSource lexed = lex_rust(file.content);
    util::RegexMatches matches(command, lexed.code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const util::RegexSpan whole = *matches.group(0);
        const util::RegexSpan name = *matches.group(1);
        nodes.push_back(NodeDraft{.kind = std::string(kCommandKind),
                                  .name = file.content.substr(name.begin, name.end - name.begin),
                                  .qualifier = std::nullopt,
                                  .source_file = file.path,
                                  .source_line = static_cast<std::int64_t>(lexed.line_of(whole.begin)),
                                  .attrs_json = "{}"});
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
}

void read_invocations(const SourceFile& file, const NodeKey& from, std::vector<EdgeDraft>& edges) {
    // `invoke`, optional type arguments, then the opening quote of the first argument. The white
    // space runs are possessive: as two plain runs around the optional type arguments they would
    // share every split of one long run of spaces, each split rescanning the rest of it. No
    // match changes, since neither '<' nor '(' is white space.
    const util::Regex& invocation =
        cached_regex<R"(\binvoke\s*+(?:<[^()]{0,200}?>\s*+)?\(\s*+["'`])", kStepsPerByte>();
    if (file.content.find("invoke") == std::string::npos) return;
    const LexedSource lexed = lex_js(file.content);
    util::RegexMatches matches(invocation, lexed.code, util::TextIs::ValidUtf8);
    util::SearchStatus status;
    while ((status = matches.next()) == util::SearchStatus::Found) {
        const util::RegexSpan whole = *matches.group(0);
        // As written in the source: escapes are not decoded, a template keeps its interpolations
        // (and so is no identifier).
        const auto command = literal_content(lexed, whole.end - 1);
        if (!command || !is_identifier(*command)) continue;
        edges.push_back(EdgeDraft{.source = from,
                                  .target = NodeKey{std::string(kCommandKind), std::string(*command), std::nullopt},
                                  .relation = std::string(kInvokes),
                                  .source_file = file.path,
                                  .source_line = static_cast<std::int64_t>(lexed.line_of(whole.begin)),
                                  .attrs_json = "{}"});
    }
    if (status == util::SearchStatus::GaveUp) note_regex_give_up(file.path);
}

bool is_test_source(const NodeDraft& node) { return node.source_file && is_test_path(*node.source_file); }

class TauriIpcExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override {
        return path.ends_with(".rs") || path.ends_with(".ts") || path.ends_with(".tsx");
    }

    Extraction extract(const SourceFiles& files) const override {
        Extraction extraction;
        for (const SourceFile* file : files) {
            const bool rust = file->path.ends_with(".rs");
            if (!rust) {
                NodeDraft module{.kind = std::string(kModuleKind),
                                 .name = file->path,
                                 .qualifier = std::nullopt,
                                 .source_file = file->path,
                                 .source_line = 1,
                                 .attrs_json = "{}"};
                extraction.nodes.push_back(std::move(module));
            }
            // Patterns search the code as UTF-8; a text that is not (the walk never hands one
            // over) has nothing more this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;
            if (rust) {
                read_commands(*file, extraction.nodes);
            } else {
                read_invocations(*file, node_key(extraction.nodes.back()), extraction.edges);
            }
        }
        // A command a test source defines yields to one an ordinary source defines; otherwise the
        // first definition stands.
        extraction.nodes = dedupe_node_drafts(std::move(extraction.nodes), [](const NodeDraft& later, const NodeDraft& kept) {
            return is_test_source(kept) && !is_test_source(later);
        });
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_tauri_ipc_extractor() { return std::make_unique<TauriIpcExtractor>(); }

}  // namespace kestrune::context_engine::topology

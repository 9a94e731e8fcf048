#include "context_engine/topology/go_import.hpp"

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/line_pattern.hpp"
#include "context_engine/topology/separated_prefixes.hpp"
#include "context_engine/topology/source_lines.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "go_import";
constexpr std::string_view kModuleKind = "go_module";
constexpr std::string_view kModuleFile = "go.mod";
// The module line heads a go.mod; its search stops here.
constexpr std::int64_t kModuleLines = 20;
// The patterns are anchored and linear; this lets an honest line of any length finish.
constexpr std::uint32_t kStepsPerByte = 64;

bool is_module_file(std::string_view path) { return path.ends_with(kModuleFile); }

// A quoted module path is not read.
const util::Regex& module_pattern() { return cached_regex<R"(^\s*module\s+([A-Za-z0-9_./\-]+))", kStepsPerByte>(); }

// The optional name before the quoted path takes a named or a blank ("_") import, not a dot
// import.
const util::Regex& single_import_pattern() {
    return cached_regex<R"re(^\s*import\s+(?:[A-Za-z_][A-Za-z0-9_]*\s+)?"([^"]+)")re", kStepsPerByte>();
}
const util::Regex& block_entry_pattern() {
    return cached_regex<R"re(^\s*(?:[A-Za-z_][A-Za-z0-9_]*\s+)?"([^"]+)")re", kStepsPerByte>();
}
const util::Regex& block_opening_pattern() { return cached_regex<R"(^\s*import\s*\()", kStepsPerByte>(); }

bool holds(std::string_view line, std::string_view part) { return line.find(part) != std::string_view::npos; }

// The module paths declared by the handed go.mod files, each on the first module line of its
// first lines.
SeparatedPrefixSet project_modules(const SourceFiles& files) {
    SeparatedPrefixSet modules('/');
    for (const SourceFile* file : files) {
        if (!is_module_file(file->path) || !util::text::is_valid_utf8(file->content)) continue;
        LinePattern pattern(module_pattern(), file->path);
        SourceLines lines(file->content);
        while (const auto line = lines.next()) {
            if (lines.number() > kModuleLines) break;
            if (!holds(*line, "module") || !pattern.search(*line)) continue;
            modules.insert(*pattern.group(1));
            break;
        }
    }
    return modules;
}

// The import paths of one Go source, with their lines, in line order. Inside an import block
// every quoted path counts until a line that begins with ')'. A block opened on a line of its own
// (`import ("a")` included) reads nothing more of that line. Lines starting with "//" are passed
// over without opening or closing a block; there is no lexer, so an import inside a block comment
// is read.
class ImportLines {
public:
    explicit ImportLines(const SourceFile& file)
        : lines_(file.content),
          opening_(block_opening_pattern(), file.path),
          single_(single_import_pattern(), file.path),
          entry_(block_entry_pattern(), file.path) {}

    // The next import path (a view into the source), or none after the last.
    std::optional<std::string_view> next() {
        while (const auto line = lines_.next()) {
            const std::string_view code = util::text::trim_unicode_start(*line);
            if (code.starts_with("//")) continue;
            // Each pattern needs the parts tested before it: other lines are passed over unsearched.
            if (!in_block_) {
                if (!holds(*line, "import")) continue;
                if (holds(*line, "(") && opening_.search(*line)) {
                    in_block_ = true;
                    continue;
                }
                if (holds(*line, "\"") && single_.search(*line)) return single_.group(1);
            } else {
                if (code.starts_with(')')) {
                    in_block_ = false;
                    continue;
                }
                if (holds(*line, "\"") && entry_.search(*line)) return entry_.group(1);
            }
        }
        return std::nullopt;
    }

    std::int64_t line_number() const { return lines_.number(); }

private:
    SourceLines lines_;
    LinePattern opening_;
    LinePattern single_;
    LinePattern entry_;
    bool in_block_ = false;
};

class GoImportExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override { return path.ends_with(".go") || is_module_file(path); }

    Extraction extract(const SourceFiles& files) const override {
        const SeparatedPrefixSet modules = project_modules(files);

        Extraction extraction;
        for (const SourceFile* file : files) {
            if (is_module_file(file->path)) continue;
            const NodeKey from = add_file_node(extraction, kModuleKind, file->path);
            // Without a module no import is internal. The patterns search lines as UTF-8; a text
            // that is not (the walk never hands one over) has nothing to read.
            if (modules.empty() || !util::text::is_valid_utf8(file->content)) continue;

            ImportLines imports(*file);
            while (const auto path = imports.next()) {
                if (!modules.covers(*path)) continue;
                add_import(extraction, from, kModuleKind, *path, file->path, imports.line_number());
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_go_import_extractor() { return std::make_unique<GoImportExtractor>(); }

}  // namespace kestrune::context_engine::topology

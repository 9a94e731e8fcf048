#include "context_engine/topology/kotlin_import.hpp"

#include <algorithm>
#include <array>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/line_pattern.hpp"
#include "context_engine/topology/separated_prefixes.hpp"
#include "context_engine/topology/source_lines.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "kotlin_import";
constexpr std::string_view kKotlinKind = "kotlin_module";
constexpr std::string_view kJavaKind = "java_module";
constexpr std::array<std::string_view, 3> kAcceptedEndings = {".kt", ".kts", ".java"};
// A package declaration comes first in a file; its search stops here.
constexpr std::int64_t kPackageLines = 60;
// The patterns are anchored and linear; this lets an honest line of any length finish.
constexpr std::uint32_t kStepsPerByte = 64;

std::string_view kind_of(std::string_view path) { return path.ends_with(".java") ? kJavaKind : kKotlinKind; }

const util::Regex& package_pattern() {
    return cached_regex<R"(^\s*package\s+([A-Za-z_][A-Za-z0-9_.]*))", kStepsPerByte>();
}

// The path needs a '.'; its last part may be or hold '*'. "import static ..." does not match.
const util::Regex& import_pattern() {
    return cached_regex<R"(^\s*import\s+([A-Za-z_][A-Za-z0-9_.]*\.[A-Za-z_*][A-Za-z0-9_*]*))", kStepsPerByte>();
}

// The packages the handed files declare, each on the first package line of its first lines.
SeparatedPrefixSet project_packages(const SourceFiles& files) {
    SeparatedPrefixSet packages('.');
    for (const SourceFile* file : files) {
        if (!util::text::is_valid_utf8(file->content)) continue;
        LinePattern pattern(package_pattern(), file->path);
        SourceLines lines(file->content);
        while (const auto line = lines.next()) {
            if (lines.number() > kPackageLines) break;
            if (line->find("package") == std::string_view::npos || !pattern.search(*line)) continue;
            packages.insert(*pattern.group(1));
            break;
        }
    }
    return packages;
}

bool is_comment_line(std::string_view line) {
    const std::string_view code = util::text::trim_unicode_start(line);
    return code.starts_with("//") || code.starts_with("/*");
}

class KotlinImportExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override {
        return std::any_of(kAcceptedEndings.begin(), kAcceptedEndings.end(),
                           [&](std::string_view ending) { return path.ends_with(ending); });
    }

    Extraction extract(const SourceFiles& files) const override {
        const SeparatedPrefixSet packages = project_packages(files);

        Extraction extraction;
        for (const SourceFile* file : files) {
            const std::string_view kind = kind_of(file->path);
            const NodeKey from = add_file_node(extraction, kind, file->path);
            // Without project packages no import can count. The patterns search lines as UTF-8;
            // a text that is not (the walk never hands one over) has nothing to read.
            if (packages.empty() || !util::text::is_valid_utf8(file->content)) continue;

            LinePattern pattern(import_pattern(), file->path);
            SourceLines lines(file->content);
            while (const auto line = lines.next()) {
                // Every matching line holds "import": the rest are passed over without a search.
                if (line->find("import") == std::string_view::npos || is_comment_line(*line)) continue;
                if (!pattern.search(*line)) continue;
                const std::string_view path = *pattern.group(1);  // an alias after it ("as D") is not part
                if (!packages.covers(path)) continue;
                add_import(extraction, from, kind, path, file->path, lines.number());
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_kotlin_import_extractor() { return std::make_unique<KotlinImportExtractor>(); }

}  // namespace kestrune::context_engine::topology

#include "context_engine/topology/python_import.hpp"

#include <algorithm>
#include <functional>
#include <set>

#include "context_engine/topology/cached_regex.hpp"
#include "context_engine/topology/line_pattern.hpp"
#include "context_engine/topology/source_lines.hpp"
#include "util/text.hpp"

namespace kestrune::context_engine::topology {
namespace {

constexpr std::string_view kName = "python_import";
constexpr std::string_view kModuleKind = "python_module";
constexpr std::string_view kPackageMarker = "__init__.py";
// The pattern is anchored and linear; this lets an honest line of any length finish.
constexpr std::uint32_t kStepsPerByte = 64;

using PackageNames = std::set<std::string, std::less<>>;

// Names (not paths) of the folders that hold an __init__.py among the handed files, wherever they
// are in the tree. A folder with only type stubs (__init__.pyi) does not count.
PackageNames local_package_names(const SourceFiles& files) {
    PackageNames names;
    for (const SourceFile* file : files) {
        if (!file->path.ends_with(kPackageMarker)) continue;
        std::string path = file->path;
        std::replace(path.begin(), path.end(), '\\', '/');
        const std::size_t last_slash = path.rfind('/');
        if (last_slash == std::string::npos || std::string_view(path).substr(last_slash + 1) != kPackageMarker) continue;
        const std::string_view folder = std::string_view(path).substr(0, last_slash);
        names.emplace(folder.substr(folder.rfind('/') + 1));  // no other '/': the first piece
    }
    return names;
}

bool is_comment_line(std::string_view line) { return util::text::trim_unicode_start(line).starts_with('#'); }

class PythonImportExtractor final : public TopologyExtractor {
public:
    std::string_view name() const override { return kName; }

    bool accepts(std::string_view path) const override { return path.ends_with(".py") || path.ends_with(".pyi"); }

    Extraction extract(const SourceFiles& files) const override {
        // Group 1: a relative module (dots, then maybe a dotted name); group 2: an absolute one.
        const util::Regex& from_import = cached_regex<
            R"(^\s*from\s+(?:(\.+[A-Za-z_][A-Za-z0-9_.]*|\.+)|([A-Za-z_][A-Za-z0-9_.]*))\s+import\b)", kStepsPerByte>();
        const PackageNames packages = local_package_names(files);

        Extraction extraction;
        for (const SourceFile* file : files) {
            const NodeKey from = add_file_node(extraction, kModuleKind, file->path);
            // The pattern searches lines as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;

            LinePattern pattern(from_import, file->path);
            SourceLines lines(file->content);
            while (const auto line = lines.next()) {
                // Every matching line holds "from": the rest are passed over without a search.
                if (line->find("from") == std::string_view::npos || is_comment_line(*line)) continue;
                if (!pattern.search(*line)) continue;
                std::string_view target;
                if (const auto relative = pattern.group(1)) {
                    target = *relative;
                } else {
                    const std::string_view absolute = pattern.group(2).value_or(std::string_view{});
                    if (!packages.contains(absolute.substr(0, absolute.find('.')))) continue;
                    target = absolute;
                }
                add_import(extraction, from, kModuleKind, target, file->path, lines.number());
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_python_import_extractor() { return std::make_unique<PythonImportExtractor>(); }

}  // namespace kestrune::context_engine::topology

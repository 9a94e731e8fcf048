#include "context_engine/topology/python_import.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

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

using PackageFolders = std::set<std::string, std::less<>>;
using PackageNames = std::set<std::string, std::less<>>;

std::string slash_separated(std::string_view path) {
    std::string normal(path);
    std::replace(normal.begin(), normal.end(), '\\', '/');
    return normal;
}

// Paths of the folders that hold an __init__.py among the handed files. A folder with only type
// stubs (__init__.pyi) does not count.
PackageFolders package_folders(const SourceFiles& files) {
    PackageFolders folders;
    for (const SourceFile* file : files) {
        if (!file->path.ends_with(kPackageMarker)) continue;
        const std::string path = slash_separated(file->path);
        const std::size_t last_slash = path.rfind('/');
        if (last_slash == std::string::npos || std::string_view(path).substr(last_slash + 1) != kPackageMarker) continue;
        folders.emplace(path.substr(0, last_slash));
    }
    return folders;
}

// Names (not paths) of the package folders, wherever they are in the tree: what an absolute
// import's first name must be to point into the project.
PackageNames local_package_names(const PackageFolders& folders) {
    PackageNames names;
    for (const std::string& folder : folders) names.emplace(folder.substr(folder.rfind('/') + 1));
    return names;
}

// The package a file's relative imports start from, as Python names it: the file's folder counted
// from the top of its package chain, the highest folder above the file that holds an __init__.py
// (folders between without one are namespace packages, as flask/sansio is); a file with no
// package folder above it is counted from the project root.
struct ImportingPackage {
    std::string folder;                // "/"-separated; empty for a file at the root
    std::vector<std::string> modules;  // the package's dotted name, outermost first
};

ImportingPackage importing_package(std::string_view file_path, const PackageFolders& folders) {
    ImportingPackage package;
    const std::string path = slash_separated(file_path);
    const std::size_t last_slash = path.rfind('/');
    if (last_slash == std::string::npos) return package;
    package.folder = path.substr(0, last_slash);
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = package.folder.find('/', start);
        parts.emplace_back(package.folder.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    std::size_t top = 0;
    std::string prefix;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) prefix += '/';
        prefix += parts[i];
        if (folders.contains(prefix)) {
            top = i;
            break;
        }
    }
    package.modules.assign(std::make_move_iterator(parts.begin() + static_cast<std::ptrdiff_t>(top)),
                           std::make_move_iterator(parts.end()));
    return package;
}

// The absolute module a relative import names: one dot is the importing package, each further dot
// its parent, then the dotted name as written. So ".app" is "flask.app" from flask/ and
// "flask.sansio.app" from flask/sansio/, two modules and two nodes. An import that climbs out of
// the package chain names no module (Python refuses it); it keeps its text, after the importing
// folder's path, so that its node still stands for one place only.
std::string absolute_module(std::string_view relative, const ImportingPackage& package) {
    const std::size_t dots = std::min(relative.find_first_not_of('.'), relative.size());
    const std::string_view rest = relative.substr(dots);
    const std::size_t climb = dots - 1;
    if (climb >= package.modules.size()) {
        return package.folder.empty() ? std::string(relative) : package.folder + "/" + std::string(relative);
    }
    std::string name;
    for (std::size_t i = 0; i + climb < package.modules.size(); ++i) {
        if (i > 0) name += '.';
        name += package.modules[i];
    }
    if (!rest.empty()) {
        name += '.';
        name += rest;
    }
    return name;
}

// The folder `levels` folders above `folder` ("/"-separated; empty is the project root).
std::string_view folder_above(std::string_view folder, std::size_t levels) {
    for (; levels > 0 && !folder.empty(); --levels) {
        const std::size_t last_slash = folder.rfind('/');
        folder = last_slash == std::string_view::npos ? std::string_view{} : folder.substr(0, last_slash);
    }
    return folder;
}

// The handed files by their "/"-separated paths, to find the file a module is: an import of a
// module the tree holds points at that file's node, so that one file is one node whether it is
// read or imported.
class ModuleFiles {
public:
    ModuleFiles(const SourceFiles& files, const PackageFolders& folders) {
        for (const SourceFile* file : files) paths_.emplace(slash_separated(file->path), file->path);
        // A package Python finds by its name alone is the top of its chain: its parent is no package.
        for (const std::string& folder : folders) {
            const std::size_t last_slash = folder.rfind('/');
            const std::string parent = last_slash == std::string::npos ? std::string() : folder.substr(0, last_slash);
            if (!folders.contains(parent)) top_packages_.emplace_back(parent, folder.substr(last_slash + 1));
        }
    }

    // The file of the module `dotted` (empty: the package `folder` itself) counted from `folder`,
    // as Python looks: a package before a module of the same name, sources before stubs.
    const std::string* at(std::string_view folder, std::string_view dotted) const {
        std::string stem(folder);
        if (!dotted.empty()) {
            if (!stem.empty()) stem += '/';
            std::string path(dotted);
            std::replace(path.begin(), path.end(), '.', '/');
            stem += path;
        }
        const std::string package = stem.empty() ? std::string() : stem + "/";
        for (const std::string& candidate : {package + "__init__.py", stem + ".py", package + "__init__.pyi", stem + ".pyi"}) {
            if (const auto found = paths_.find(candidate); found != paths_.end()) return &found->second;
        }
        return nullptr;
    }

    // The file of an absolute module, when exactly one file of the tree answers to its name (two
    // packages of one name, as src/ and lib/ may hold, leave it the module's).
    const std::string* named(std::string_view dotted) const {
        const std::string_view first = dotted.substr(0, dotted.find('.'));
        const std::string* only = nullptr;
        for (const auto& [parent, name] : top_packages_) {
            if (name != first) continue;
            const std::string* found = at(parent, dotted);
            if (found == nullptr || found == only) continue;
            if (only != nullptr) return nullptr;
            only = found;
        }
        return only;
    }

private:
    std::map<std::string, std::string, std::less<>> paths_;
    std::vector<std::pair<std::string, std::string>> top_packages_;  // (parent folder, package name)
};

// The file a relative import names, counted from the importing file's package chain; none for
// one that climbs out of it.
const std::string* relative_module_file(std::string_view relative, const ImportingPackage& package,
                                        const ModuleFiles& modules) {
    const std::size_t dots = std::min(relative.find_first_not_of('.'), relative.size());
    const std::size_t climb = dots - 1;
    if (climb >= package.modules.size()) return nullptr;
    return modules.at(folder_above(package.folder, climb), relative.substr(dots));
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
        const PackageFolders folders = package_folders(files);
        const PackageNames packages = local_package_names(folders);
        const ModuleFiles module_files(files, folders);

        Extraction extraction;
        for (const SourceFile* file : files) {
            const NodeKey from = add_file_node(extraction, kModuleKind, file->path);
            // The pattern searches lines as UTF-8; a text that is not (the walk never hands one
            // over) has nothing this reader can read.
            if (!util::text::is_valid_utf8(file->content)) continue;

            LinePattern pattern(from_import, file->path);
            SourceLines lines(file->content);
            std::optional<ImportingPackage> package;  // worked out at the file's first relative import
            while (const auto line = lines.next()) {
                // Every matching line holds "from": the rest are passed over without a search.
                if (line->find("from") == std::string_view::npos || is_comment_line(*line)) continue;
                if (!pattern.search(*line)) continue;
                std::string target;
                const std::string* target_file = nullptr;
                if (const auto relative = pattern.group(1)) {
                    if (!package) package = importing_package(file->path, folders);
                    target_file = relative_module_file(*relative, *package, module_files);
                    if (target_file == nullptr) target = absolute_module(*relative, *package);
                } else {
                    const std::string_view absolute = pattern.group(2).value_or(std::string_view{});
                    if (!packages.contains(absolute.substr(0, absolute.find('.')))) continue;
                    target_file = module_files.named(absolute);
                    if (target_file == nullptr) target = std::string(absolute);
                }
                if (target_file == nullptr) {
                    add_import(extraction, from, kModuleKind, target, file->path, lines.number());
                } else if (*target_file != file->path) {  // a package importing from itself says nothing
                    add_file_import(extraction, from, NodeKey{std::string(kModuleKind), *target_file, std::nullopt},
                                    file->path, lines.number());
                }
            }
        }
        return extraction;
    }
};

}  // namespace

std::unique_ptr<TopologyExtractor> make_python_import_extractor() { return std::make_unique<PythonImportExtractor>(); }

}  // namespace kestrune::context_engine::topology

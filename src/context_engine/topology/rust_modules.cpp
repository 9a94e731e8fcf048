#include "context_engine/topology/rust_modules.hpp"

namespace kestrune::context_engine::topology {

const RustModulePlace* RustModuleMap::place_of(std::string_view file) const {
    const auto it = file_modules.find(std::string(file));
    return it == file_modules.end() ? nullptr : &it->second;
}

// Placeholder until the build lands: an empty map, so every lookup misses.
RustModuleMap build_rust_module_map(const SourceFiles& files) {
    (void)files;
    return {};
}

std::optional<std::string_view> module_file(const RustModuleMap& map, std::size_t crate_id,
                                            const std::vector<std::string>& segments) {
    if (segments.empty()) {
        if (crate_id >= map.crate_roots.size()) return std::nullopt;
        return map.crate_roots[crate_id];
    }
    std::string module_path;
    for (const auto& segment : segments) {
        if (!module_path.empty()) module_path += "::";
        module_path += segment;
    }
    const auto it = map.module_files.find(RustModuleKey{crate_id, std::move(module_path)});
    if (it == map.module_files.end()) return std::nullopt;
    return it->second;
}

std::optional<RustModulePlace> resolve_rust_path(const RustModuleMap& map, std::string_view file,
                                                 const std::vector<std::string>& extra, std::string_view path) {
    const RustModulePlace* place = map.place_of(file);
    if (place == nullptr) return std::nullopt;
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t sep = path.find("::", start);
        pieces.push_back(path.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    RustModulePlace out{place->crate_id, {}};
    const std::string_view first = pieces.front();
    if (first == "self" || first == "super") {
        out.segments = place->segments;
        out.segments.insert(out.segments.end(), extra.begin(), extra.end());
        if (first == "super") {
            if (out.segments.empty()) return std::nullopt;
            out.segments.pop_back();
        }
    } else if (first != "crate") {
        return std::nullopt;
    }
    std::size_t i = 1;
    for (; i < pieces.size() && pieces[i] == "super"; ++i) {
        if (out.segments.empty()) return std::nullopt;
        out.segments.pop_back();
    }
    for (; i < pieces.size(); ++i) out.segments.emplace_back(pieces[i]);
    return out;
}

}  // namespace kestrune::context_engine::topology

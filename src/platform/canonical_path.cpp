#include "platform/canonical_path.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

namespace kestrune::platform {

std::optional<std::filesystem::path> resolve_path(const std::filesystem::path& path) {
    if (!path.is_absolute()) return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) return std::nullopt;
    return std::filesystem::path(resolved.get());
}

std::filesystem::path lexical_path(const std::filesystem::path& path) {
    const std::string& text = path.native();
    std::string out;
    if (!text.empty() && text.front() == '/') out = "/";
    bool first = true;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        const std::size_t slash = std::min(text.find('/', pos), text.size());
        const std::string_view piece(text.data() + pos, slash - pos);
        pos = slash + 1;
        if (piece.empty()) continue;
        // Only a leading "." says something ("relative to here"); interior ones are noise.
        const bool keep = piece != "." || (first && out.empty());
        first = false;
        if (!keep) continue;
        if (!out.empty() && out.back() != '/') out += '/';
        out += piece;
    }
    return std::filesystem::path(out);
}

std::filesystem::path canonical_path(const std::filesystem::path& path) {
    if (auto resolved = resolve_path(path)) return std::move(*resolved);
    return lexical_path(path);
}

}  // namespace kestrune::platform

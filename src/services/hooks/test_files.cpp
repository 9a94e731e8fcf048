#include "services/hooks/test_files.hpp"

#include <array>

namespace kestrune::services::hooks {

std::optional<std::string> test_subject_stem(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    const std::string_view folder = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty()) return std::nullopt;
    const std::size_t dot = name.rfind('.');
    const std::string_view stem = dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);

    if (stem.starts_with("test_")) return std::string(stem.substr(5));
    static constexpr std::array<std::string_view, 7> kSuffixes = {"_test", ".test", "-test", ".spec",
                                                                  "_tests", ".tests", "-tests"};
    for (std::string_view suffix : kSuffixes) {
        if (stem.size() > suffix.size() && stem.ends_with(suffix)) {
            return std::string(stem.substr(0, stem.size() - suffix.size()));
        }
    }
    for (std::size_t start = 0; start < folder.size();) {
        const std::size_t end = std::min(folder.find('/', start), folder.size());
        const std::string_view part = folder.substr(start, end - start);
        if (part == "tests" || part == "__tests__") return std::string(stem);
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace kestrune::services::hooks

#include "util/glob/segment_glob.hpp"

#include <string>
#include <vector>

namespace kestrune::util::glob {

namespace {

std::vector<std::string_view> segments(std::string_view text) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto slash = text.find('/', start);
        const auto end = slash == std::string_view::npos ? text.size() : slash;
        if (end > start) out.push_back(text.substr(start, end - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return out;
}

// `*` inside one segment: any run of characters (greedy with backtracking over the last star).
bool segment_matches(std::string_view pattern, std::string_view text) {
    std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool match_from(const std::vector<std::string_view>& pattern, std::size_t pi, const std::vector<std::string_view>& path,
                std::size_t ti) {
    if (pi == pattern.size()) return ti == path.size();
    if (pattern[pi] == "**") {
        for (std::size_t skip = ti; skip <= path.size(); ++skip) {
            if (match_from(pattern, pi + 1, path, skip)) return true;
        }
        return false;
    }
    if (ti == path.size()) return false;
    return segment_matches(pattern[pi], path[ti]) && match_from(pattern, pi + 1, path, ti + 1);
}

}  // namespace

bool glob_matches_path(std::string_view pattern, std::string_view path) {
    std::string typed(pattern);
    for (char& c : typed) {
        if (c == '\\') c = '/';
    }
    return match_from(segments(typed), 0, segments(path), 0);
}

}  // namespace kestrune::util::glob

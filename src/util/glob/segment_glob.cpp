#include "util/glob/segment_glob.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace kestrune::util::glob {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Segments of a text cut at every separator, empty ones kept: n separators give n + 1 segments.
// Short texts (the usual case, called millions of times per import) stay on the stack.
class Segments {
public:
    explicit Segments(std::string_view text) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (is_separator(text[i])) {
                push(text.substr(start, i - start));
                start = i + 1;
            }
        }
        push(text.substr(start));
    }
    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const { return i < kInline ? inline_[i] : spill_[i - kInline]; }

private:
    static constexpr std::size_t kInline = 32;
    void push(std::string_view segment) {
        if (count_ < kInline) {
            inline_[count_] = segment;
        } else {
            spill_.push_back(segment);
        }
        ++count_;
    }
    std::array<std::string_view, kInline> inline_{};
    std::vector<std::string_view> spill_;
    std::size_t count_ = 0;
};

// One row of the table: entry j says whether the pattern's segments from the row's index on match
// the path's segments from j on.
class Row {
public:
    explicit Row(std::size_t size) : size_(size) {
        if (size > kInline) spill_.resize(size);
    }
    std::uint8_t& operator[](std::size_t j) { return size_ > kInline ? spill_[j] : inline_[j]; }

private:
    static constexpr std::size_t kInline = 64;
    std::size_t size_;
    std::array<std::uint8_t, kInline> inline_{};
    std::vector<std::uint8_t> spill_;
};

bool segment_matches(std::string_view pattern, std::string_view segment) {
    if (pattern == "*") return !segment.empty();
    if (pattern.find('*') == std::string_view::npos) return pattern == segment;
    return star_matches(pattern, segment);
}

}  // namespace

bool star_matches(std::string_view pattern, std::string_view text) {
    // Greedy scan with one back-track point, the last `*` seen: a later `*` can absorb whatever an
    // earlier one would have, so retrying only the last is complete, and the cost stays within
    // pattern length x text length. Comparing bytes equals comparing scalar values on UTF-8: an
    // encoded character never starts inside another.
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

bool glob_matches_path(std::string_view pattern, std::string_view path) {
    const Segments pat(pattern);
    const Segments segs(path);
    const std::size_t n = segs.size();
    bool spans = false;
    for (std::size_t i = 0; i < pat.size() && !spans; ++i) spans = pat[i] == "**";
    if (!spans) {
        // Without `**` the segments pair up one to one.
        if (pat.size() != n) return false;
        for (std::size_t i = 0; i < n; ++i) {
            if (!segment_matches(pat[i], segs[i])) return false;
        }
        return true;
    }
    // Filled from the last pattern segment back: `next` is the row of pattern index i + 1,
    // `here` the row of i. The row past the pattern matches only the exhausted path.
    Row next(n + 1), here(n + 1);
    for (std::size_t j = 0; j <= n; ++j) next[j] = j == n;
    for (std::size_t i = pat.size(); i-- > 0;) {
        const std::string_view p = pat[i];
        bool any = false;
        if (p == "**") {
            // Skip none (the rest of the pattern here) or one more segment (this `**` again).
            here[n] = next[n];
            for (std::size_t j = n; j-- > 0;) here[j] = next[j] || here[j + 1];
            any = here[0] != 0;
        } else {
            here[n] = 0;
            for (std::size_t j = 0; j < n; ++j) {
                here[j] = next[j + 1] && segment_matches(p, segs[j]);
                any = any || here[j];
            }
        }
        // No start point left: nothing earlier in the pattern can succeed.
        if (!any) return false;
        std::swap(next, here);
    }
    return next[0] != 0;
}

}  // namespace kestrune::util::glob

#include "util/glob/segment_glob.hpp"

#include <array>
#include <string>
#include <utility>
#include <cstdint>
#include <vector>

namespace kestrune::util::glob {

namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Segments of a text cut at every separator, empty ones kept: n separators give n + 1 segments.
// Short texts (the usual case, called millions of times per import) stay on the stack, in storage
// left uninitialised until written.
class Segments {
public:
    explicit Segments(std::string_view text) {
        std::size_t start = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            if (is_separator(text[i])) {
                push(text.data() + start, i - start);
                start = i + 1;
            }
        }
        push(text.data() + start, text.size() - start);
    }
    std::size_t size() const { return count_; }
    std::string_view operator[](std::size_t i) const {
        const Piece& piece = i < kInline ? inline_[i] : spill_[i - kInline];
        return {piece.data, piece.size};
    }

private:
    struct Piece {
        const char* data;
        std::size_t size;
    };
    static constexpr std::size_t kInline = 32;
    void push(const char* data, std::size_t size) {
        if (count_ < kInline) {
            inline_[count_] = Piece{data, size};
        } else {
            spill_.push_back(Piece{data, size});
        }
        ++count_;
    }
    Piece inline_[kInline];
    std::vector<Piece> spill_;
    std::size_t count_ = 0;
};

// One row of the table: entry j says whether the pattern's segments from the row's index on match
// the path's segments from j on.
class Row {
public:
    explicit Row(std::size_t size) : size_(size) {
        if (size > kInline) spill_.resize(size);
    }
    Row(const Row&) = delete;
    std::uint8_t* data() { return size_ > kInline ? spill_.data() : inline_; }

private:
    static constexpr std::size_t kInline = 64;
    std::size_t size_;
    std::uint8_t inline_[kInline];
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
    if (pattern.find('*') == std::string_view::npos) {
        // Only literal segments (the import's mappings are file paths): the texts must be equal,
        // a slash and a backslash counting as the same separator.
        if (pattern.size() != path.size()) return false;
        for (std::size_t i = 0; i < pattern.size(); ++i) {
            if (pattern[i] != path[i] && !(is_separator(pattern[i]) && is_separator(path[i]))) return false;
        }
        return true;
    }
    const Segments pat(pattern);
    const Segments segs(path);
    // Segments other than `**` pair up one to one with path segments, so those before the first
    // `**` and after the last one are matched from either end; only the stretch between them,
    // which begins and ends with `**`, needs the table.
    std::size_t lo = 0, hi = pat.size(), from = 0, to = segs.size();
    for (; lo < hi && pat[lo] != "**"; ++lo, ++from) {
        if (from == to || !segment_matches(pat[lo], segs[from])) return false;
    }
    if (lo == hi) return from == to;
    for (; pat[hi - 1] != "**"; --hi, --to) {
        if (from == to || !segment_matches(pat[hi - 1], segs[to - 1])) return false;
    }
    // Filled from the last pattern segment back: `next` is the row of pattern index i + 1, `here`
    // the row of i, both indexed by path segment from `from` to `to`. The row past the stretch
    // matches only the exhausted stretch of path.
    const std::size_t n = to - from;
    Row next_row(n + 1), here_row(n + 1);
    std::uint8_t* next = next_row.data();
    std::uint8_t* here = here_row.data();
    for (std::size_t j = 0; j <= n; ++j) next[j] = j == n;
    for (std::size_t i = hi; i-- > lo;) {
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
                here[j] = next[j + 1] && segment_matches(p, segs[from + j]);
                any = any || here[j];
            }
        }
        // No start point left: nothing earlier in the pattern can succeed.
        if (!any) return false;
        std::swap(next, here);
    }
    return next[0] != 0;
}

SegmentGlob::SegmentGlob(std::string pattern) : pattern_(std::move(pattern)) {
    std::string normal = pattern_;
    for (char& c : normal) {
        if (c == '\\') c = '/';
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = normal.find('/', start);
        const std::string_view segment =
            std::string_view(normal).substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (segment.find('*') != std::string_view::npos) {
            // The literal segments before this one, without the separator that follows them.
            lead_ = start == 0 ? std::string() : normal.substr(0, start - 1);
            return;
        }
        if (end == std::string::npos) {
            lead_ = normal;
            return;
        }
        start = end + 1;
    }
}

bool SegmentGlob::matches(std::string_view path) const {
    // A path with backslashes has segment bounds the comparison below would miss: full match.
    if (!lead_.empty() && path.find('\\') == std::string_view::npos) {
        if (!path.starts_with(lead_)) return false;
        if (path.size() > lead_.size() && path[lead_.size()] != '/') return false;
    }
    return glob_matches_path(pattern_, path);
}

}  // namespace kestrune::util::glob

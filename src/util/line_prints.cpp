/*
 * Reduces a text to the sorted hashes of its lines, joined as fixed-width hex, so that texts can
 * be compared later by the lines they hold. The comparison cuts these strings back into pieces and
 * relies on their order. Line positions are lost, and lines with equal hashes count as the same.
 */
#include "util/line_prints.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <fmt/format.h>

#include "util/fnv1a.hpp"

namespace kestrune::util {

namespace {

constexpr std::size_t kPrintDigits = 8;

// The pieces are views into `prints`, which must outlive them.
std::vector<std::string_view> prints_of(std::string_view prints) {
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at + kPrintDigits <= prints.size(); at += kPrintDigits) out.push_back(prints.substr(at, kPrintDigits));
    return out;
}

}  // namespace

std::optional<std::string> line_prints(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) return std::nullopt;
    std::vector<std::uint32_t> hashes;
    for (std::size_t at = 0; at < text.size();) {
        // A last line without a newline still counts, while a final newline adds no empty line:
        // "a" and "a\n" give the same prints.
        const auto end = std::min(text.find('\n', at), text.size());
        if (hashes.size() == kMaxPrintedLines) return std::nullopt;
        hashes.push_back(fnv1a32(text.substr(at, end - at)));
        at = end + 1;
    }
    std::sort(hashes.begin(), hashes.end());
    std::string prints;
    prints.reserve(hashes.size() * kPrintDigits);
    // Zero padding makes text order match numeric order, which the comparison needs.
    for (const auto hash : hashes) prints += fmt::format("{:08x}", hash);
    return prints;
}

bool added_lines_missing(std::string_view from, std::string_view added_to, std::string_view now) {
    const auto before = prints_of(from);
    const auto after = prints_of(added_to);
    const auto kept = prints_of(now);
    // All three are sorted: what `added_to` holds beyond `from`, then whether `now` lacks any of it.
    std::vector<std::string_view> added;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(added));
    return std::any_of(added.begin(), added.end(),
                       [&](std::string_view line) { return !std::binary_search(kept.begin(), kept.end(), line); });
}

}  // namespace kestrune::util

/*
 * Walks a borrowed view, which must outlive the cursor and the untrimmed pieces.
 */
#include "util/split_steps.hpp"

#include "util/case_map.hpp"
#include "util/text.hpp"

namespace kestrune::util {

std::optional<std::string_view> SplitPieces::next() {
    if (done_) return std::nullopt;
    const std::size_t at = rest_.find(separator_);
    // The last piece may be empty, so a flag marks the end: "a," gives "a", then "", then none.
    if (at == std::string_view::npos) {
        done_ = true;
        return rest_;
    }
    const std::string_view piece = rest_.substr(0, at);
    rest_.remove_prefix(at + 1);
    return piece;
}

std::optional<std::string> split_next_trimmed(SplitPieces& pieces) {
    const auto piece = pieces.next();
    if (!piece) return std::nullopt;
    return std::string(text::trim_unicode(*piece));
}

}  // namespace kestrune::util

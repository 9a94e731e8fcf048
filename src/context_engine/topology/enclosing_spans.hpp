// The inline-module spans around a moving offset, for readers that visit a file's matches left
// to right. Walking every span at every match would cost the number of spans each time, the
// square of a file's length when a crafted file holds thousands of blocks and declarations; the
// sweep keeps the open blocks on a stack instead, so a whole file costs one pass over its spans.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "context_engine/topology/lexers.hpp"

namespace kestrune::context_engine::topology {

class EnclosingSpanSweep {
public:
    // `spans` as `inline_mod_spans` gives them: ordered by start, each either inside another or
    // apart from it. Borrowed: they must outlive the sweep.
    explicit EnclosingSpanSweep(const std::vector<NamedSpan>& spans);

    // Moves to `offset`, which must not be below the previous one. Afterwards `names()` are those
    // of the spans holding it strictly inside (start < offset < end), outermost first.
    void advance_to(std::size_t offset);

    const std::vector<std::string_view>& names() const { return names_; }
    // The names joined with '/', kept up to date as the stack moves, so that a folder built from
    // them costs no walk over the names.
    std::string_view joined_with_slashes() const { return joined_; }
    // The bytes of the first `count` names (at most `names().size()`), separators left out.
    std::size_t name_bytes(std::size_t count) const {
        const std::size_t end = count < joined_lengths_.size() ? joined_lengths_[count] : joined_.size();
        return count == 0 ? 0 : end - (count - 1);
    }

private:
    void pop();

    const std::vector<NamedSpan>& spans_;
    std::size_t next_ = 0;                 // the first span not yet pushed
    std::vector<const NamedSpan*> open_;   // outermost first
    std::vector<std::string_view> names_;  // the names of `open_`
    std::string joined_;
    std::vector<std::size_t> joined_lengths_;  // `joined_`'s length before each push
};

}  // namespace kestrune::context_engine::topology

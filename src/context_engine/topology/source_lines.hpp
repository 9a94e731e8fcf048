// The lines of a source text as the line-based readers number them: a line ends at a line feed,
// a carriage return right before that line feed is not part of it (CRLF files read like LF
// files), a last line without a line feed counts, and a line feed at the very end starts no
// further line. Lines are numbered from 1.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace kestrune::context_engine::topology {

class SourceLines {
public:
    explicit SourceLines(std::string_view text) : text_(text) {}

    // The next line (a view into the text), or none after the last one.
    std::optional<std::string_view> next() {
        if (position_ >= text_.size()) return std::nullopt;
        const char* start = text_.data() + position_;
        const auto* feed = static_cast<const char*>(std::memchr(start, '\n', text_.size() - position_));
        std::size_t length = feed != nullptr ? static_cast<std::size_t>(feed - start) : text_.size() - position_;
        position_ += length + 1;
        if (feed != nullptr && length > 0 && start[length - 1] == '\r') --length;
        ++number_;
        return std::string_view(start, length);
    }

    // The number of the line `next` gave last (0 before the first).
    std::int64_t number() const { return number_; }

private:
    std::string_view text_;
    std::size_t position_ = 0;
    std::int64_t number_ = 0;
};

}  // namespace kestrune::context_engine::topology

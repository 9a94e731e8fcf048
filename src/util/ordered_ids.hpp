// Ids for rows written in bulk, in the form of the random ids the tables make by default (32
// lower-case hex characters) but rising: the time the sequence began in milliseconds (12
// characters), a count (8) and random (12). A table's index of random ids takes each new row in
// a page of its own, so a bulk insert of a large repository wrote a page of the index (and of
// every index keyed by it) for almost every row; rising ids fill one page after another. A later
// sequence's ids sort after an earlier one's (its time is later); two sequences begun in the same
// millisecond are kept apart by their random part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrune::util {

class OrderedIds {
public:
    // Begins at the system clock's time now.
    OrderedIds();
    explicit OrderedIds(std::uint64_t begun_ms) : begun_ms_(begun_ms) {}

    // None when the random generator failed.
    std::optional<std::string> next();

private:
    std::uint64_t begun_ms_;
    std::uint32_t count_ = 0;
};

}  // namespace kestrune::util

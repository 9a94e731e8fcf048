/*
 * Reads the clock once per sequence, so the order within it rests on the count alone.
 */
#include "util/ordered_ids.hpp"

#include <chrono>

#include <fmt/format.h>

#include "util/random.hpp"

namespace kestrune::util {

namespace {

// `{:012x}` pads but never cuts, so this mask holds the time to 12 digits.
constexpr std::uint64_t kTimeDigitsMask = (std::uint64_t{1} << 48) - 1;
constexpr std::size_t kRandomBytes = 6;

}  // namespace

OrderedIds::OrderedIds()
    : begun_ms_(static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                               std::chrono::system_clock::now().time_since_epoch())
                                               .count())) {}

std::optional<std::string> OrderedIds::next() {
    auto tail = random::random_hex(kRandomBytes);
    // A failed draw returns before `count_++`, using up no count.
    if (!tail) return std::nullopt;
    return fmt::format("{:012x}{:08x}{}", begun_ms_ & kTimeDigitsMask, count_++, *tail);
}

}  // namespace kestrune::util

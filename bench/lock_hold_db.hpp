// A main database for benchmarks that measure lock holds: migrated, one project "P", and every
// hold of its lock over a millisecond logged with its length, read back by `longest_hold_ms`.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "db/connection.hpp"
#include "db/databases.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/main_migrations.hpp"
#include "logging/log.hpp"

namespace kestrune::bench {

// Opened as the program opens its main database, so holds are measured on the pages it has.
inline std::shared_ptr<db::DbMutex> open_lock_hold_db(const std::filesystem::path& file) {
    auto conn = db::open_main_db(file);
    if (!conn) std::abort();
    if (!conn->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');")) std::abort();
    return std::make_shared<db::DbMutex>(std::move(*conn), std::chrono::milliseconds(1));
}

namespace detail {

// The longest logged hold (over a millisecond) of the holders `counted` accepts, in milliseconds.
template <typename Counted>
double longest_hold_ms_of(logging::Capture& capture, Counted counted) {
    double longest = 0;
    for (const auto& record : capture.find("db lock held too long")) {
        const auto* who = logging::find_field(record, "holder");
        const auto* name = who ? std::get_if<std::string>(who) : nullptr;
        if (!counted(name ? std::string_view(*name) : std::string_view())) continue;
        const auto* held = logging::find_field(record, "held_ms");
        if (!held) continue;
        if (const auto* ms = std::get_if<std::int64_t>(held)) longest = std::max(longest, static_cast<double>(*ms));
        if (const auto* ms = std::get_if<std::uint64_t>(held)) longest = std::max(longest, static_cast<double>(*ms));
    }
    return longest;
}

}  // namespace detail

// The longest hold the capture saw logged, in milliseconds (0 when none passed a millisecond).
inline double longest_hold_ms(logging::Capture& capture) {
    return detail::longest_hold_ms_of(capture, [](std::string_view) { return true; });
}

// The longest logged hold (over a millisecond) of one holder, in milliseconds.
inline double longest_hold_ms(logging::Capture& capture, std::string_view holder) {
    return detail::longest_hold_ms_of(capture, [&](std::string_view who) { return who == holder; });
}

// The longest logged hold (over a millisecond) of every holder but one, in milliseconds.
inline double longest_hold_ms_except(logging::Capture& capture, std::string_view holder) {
    return detail::longest_hold_ms_of(capture, [&](std::string_view who) { return who != holder; });
}

}  // namespace kestrune::bench

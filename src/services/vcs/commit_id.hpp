// `CommitId`: a git object id (20 bytes), the form in which commits travel between the git monitor,
// commit ingestion and their callers. Its text form is 40 lower-case hexadecimal digits.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::vcs {

struct CommitId {
    std::array<std::uint8_t, 20> bytes{};

    // 40 lower-case hexadecimal digits.
    std::string hex() const;
    // The id of a 40-digit hexadecimal text (either case); none for any other text.
    static std::optional<CommitId> parse(std::string_view hex);

    bool operator==(const CommitId&) const = default;
    auto operator<=>(const CommitId&) const = default;
};

struct CommitIdHash {
    std::size_t operator()(const CommitId& id) const noexcept;
};

}  // namespace kestrune::services::vcs

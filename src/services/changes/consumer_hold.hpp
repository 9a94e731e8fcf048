// A hold on the change consumer at two points of a change's road, for tests that must order an
// agent's hook report against the storing of the change it explains (in the test build only): after the change is taken
// from the queue (before its verdict), and after its verdict (before it is stored). Nothing holds
// unless the environment setting names a folder; then a point holds while the file
// "hold-<point>" exists there, and the file "held-<point>" is present while a change waits at it.
//
// A hold ends when its file is removed or the consumer is asked to stop. Any thread may pass.
#pragma once

#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

namespace kestrune::services::changes {

inline constexpr std::string_view kConsumerHoldVariable = "KESTRUNE_CONSUMER_HOLD_DIR";

enum class HoldPoint {
    Queued,  // taken from the queue, no verdict yet ("queued")
    Judged,  // verdict taken, not stored yet ("judged")
};

class ConsumerHold {
public:
    ConsumerHold() = default;
    explicit ConsumerHold(std::filesystem::path folder) : folder_(std::move(folder)) {}
    // The folder the setting names (an absolute path), or no hold.
    static ConsumerHold from_setting();

    bool enabled() const { return folder_.has_value(); }
    // Returns at once unless the point is held; otherwise when the hold ends.
    void pass(HoldPoint point, std::stop_token stop) const;

private:
    std::optional<std::filesystem::path> folder_;
};

}  // namespace kestrune::services::changes

// Stacks in crash reports: each frame is a module's file name and the offset inside it, with the
// module's build id; never an absolute address and never a folder, so a report says where in the
// program something failed without saying where the program or the user's files live.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::crash_report {

// "<unknown>": a frame whose address lies in no loaded module; it carries no offset.
inline constexpr std::string_view kUnknownModule = "<unknown>";

struct ReportFrame {
    std::string module;    // file name only
    std::uint64_t offset = 0;
    std::string build_id;  // lower-case hex; empty when unknown
};

// The frames of return addresses (innermost first) as the modules loaded now place them.
std::vector<ReportFrame> frames_in_loaded_modules(std::span<void* const> addresses);

// Puts the frames (innermost first) on the event's first exception as its stack trace, in the
// service's order (outermost first) with addresses relative to their module, and lists those
// modules as the event's debug images. Nothing changes when there are no frames.
void attach_stack(nlohmann::json& event, const std::vector<ReportFrame>& innermost_first);

}  // namespace kestrune::services::crash_report

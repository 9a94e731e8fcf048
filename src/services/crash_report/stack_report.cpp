/*
 * Turns raw return addresses into frames relative to their module and writes them into a crash
 * event's JSON. The two halves meet only in the list of frames: resolving looks up each address in
 * a module map taken at that moment, so it has to run while the modules still lie where they were
 * when the addresses were collected. Attaching needs no map and can follow later.
 */
#include "services/crash_report/stack_report.hpp"

#include <memory>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/crash_report/module_map.hpp"

namespace kestrune::services::crash_report {

namespace {

using nlohmann::json;

std::string hex_address(std::uint64_t value) { return fmt::format("{:#x}", value); }

// Gives one frame per address in the order received. An address of 0x7f0000001234 in a module
// based at 0x7f0000000000 becomes offset 0x1234.
std::vector<ReportFrame> frames_in_modules(const ModuleMap& map, std::span<void* const> addresses) {
    std::vector<ReportFrame> frames;
    frames.reserve(addresses.size());
    for (void* address : addresses) {
        const auto at = reinterpret_cast<std::uintptr_t>(address);
        if (const LoadedModule* module = map.find(at)) {
            frames.push_back({std::string(module->file_name()), at - module->base, module->build_id_hex()});
        } else {
            // Kept as a placeholder, not skipped, so the depth of the stack stays right.
            frames.push_back({std::string(kUnknownModule), 0, {}});
        }
    }
    return frames;
}

}  // namespace

std::vector<ReportFrame> frames_in_loaded_modules(std::span<void* const> addresses) {
    if (addresses.empty()) return {};
    auto map = std::make_unique<ModuleMap>();
    map->take();
    return frames_in_modules(*map, addresses);
}

void attach_stack(json& event, const std::vector<ReportFrame>& innermost_first) {
    if (innermost_first.empty()) return;
    auto exceptions = event.find("exception");
    if (exceptions == event.end() || !exceptions->contains("values") || (*exceptions)["values"].empty()) return;

    json images = json::array();
    std::vector<std::string> image_names;
    // Returns the position of the frame's module in `images`, adding it on first use. Both lists
    // grow together, so an index into one holds for the other.
    const auto image_index = [&](const ReportFrame& frame) {
        for (std::size_t i = 0; i < image_names.size(); ++i) {
            if (image_names[i] == frame.module) return i;
        }
        json image = {{"type", "elf"}, {"code_file", frame.module}, {"image_addr", "0x0"}};
        if (!frame.build_id.empty()) image["code_id"] = frame.build_id;
        images.push_back(std::move(image));
        image_names.push_back(frame.module);
        return image_names.size() - 1;
    };

    json frames = json::array();
    // Walking backwards turns innermost first into outermost first. For libc+0x10, app+0x20,
    // app+0x30 the output is app 0x30 and app 0x20 with "rel:0", then libc 0x10 with "rel:1".
    for (auto it = innermost_first.rbegin(); it != innermost_first.rend(); ++it) {
        if (it->module == kUnknownModule) {
            frames.push_back({{"package", kUnknownModule}});
            continue;
        }
        const std::size_t image = image_index(*it);
        frames.push_back({{"package", it->module},
                          {"instruction_addr", hex_address(it->offset)},
                          {"addr_mode", fmt::format("rel:{}", image)}});
    }
    (*exceptions)["values"][0]["stacktrace"] = {{"frames", std::move(frames)}};
    // With unknown frames only, the event's `debug_meta` is left as it was.
    if (!images.empty()) event["debug_meta"]["images"] = std::move(images);
}

}  // namespace kestrune::services::crash_report

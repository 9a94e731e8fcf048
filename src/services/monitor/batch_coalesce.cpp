#include "services/monitor/batch_coalesce.hpp"

#include <optional>
#include <string>
#include <unordered_map>

namespace kestrune::services::monitor {

using platform::FsEvent;
using platform::FsEventKind;

std::vector<FsEvent> coalesce_batch(std::vector<FsEvent> batch) {
    // Slots stay in batch order; a folded-away event leaves an empty slot.
    std::vector<std::optional<FsEvent>> kept;
    kept.reserve(batch.size());
    // The slot of the event a later event of the same path may fold into.
    std::unordered_map<std::string, std::size_t> open;
    for (auto& event : batch) {
        if (event.paths.size() != 1 || event.kind == FsEventKind::Rename) {
            for (const auto& path : event.paths) open.erase(path.native());
            kept.emplace_back(std::move(event));
            continue;
        }
        if (event.kind == FsEventKind::ModifyMetadata) {
            kept.emplace_back(std::move(event));
            continue;
        }
        const std::string key = event.paths.front().native();
        const auto found = open.find(key);
        if (found != open.end()) {
            const auto earlier = kept[found->second]->kind;
            const bool into_create = earlier == FsEventKind::Create;
            if (event.kind == FsEventKind::ModifyData && (into_create || earlier == FsEventKind::ModifyData)) continue;
            if (into_create && event.kind == FsEventKind::Remove) {
                kept[found->second].reset();
                open.erase(found);
                continue;
            }
        }
        open[key] = kept.size();
        kept.emplace_back(std::move(event));
    }
    std::vector<FsEvent> out;
    out.reserve(kept.size());
    for (auto& slot : kept) {
        if (slot) out.push_back(std::move(*slot));
    }
    return out;
}

}  // namespace kestrune::services::monitor

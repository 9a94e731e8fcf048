#include "services/changes/rescan_echoes.hpp"

namespace kestrune::services::changes {

namespace {

// The absolute path of `relative` beside the change's own path: the change's absolute path ends
// with its relative one, and the rest is the root it was taken under.
std::optional<std::filesystem::path> absolute_beside(const monitor::WatchedChange& change, const std::string& relative) {
    const std::string& absolute = change.abs_path.native();
    if (change.file_path.empty() || absolute.size() <= change.file_path.size() ||
        !absolute.ends_with(change.file_path) || absolute[absolute.size() - change.file_path.size() - 1] != '/') {
        return std::nullopt;
    }
    return std::filesystem::path(absolute.substr(0, absolute.size() - change.file_path.size())) / relative;
}

bool still_as_recorded(const RescannedPaths& paths, const std::string& relative, const std::filesystem::path& absolute) {
    const auto recorded = paths.find(relative);
    return recorded != paths.end() && recorded->second == monitor::file_stat(absolute);
}

}  // namespace

void RescanEchoes::remember(const std::string& project_id, RescannedPaths paths, Clock::time_point now) {
    if (paths.empty()) return;
    auto& recent = projects_[project_id];
    recent.until = now + window_;
    if (recent.paths.empty()) {
        recent.paths = std::move(paths);
        return;
    }
    for (auto& [path, state] : paths) recent.paths.insert_or_assign(path, std::move(state));
}

bool RescanEchoes::already_recorded(const monitor::WatchedChange& change, Clock::time_point now) {
    forget_expired(now);
    if (change.source != monitor::kSourceFileWatch || change.rescan) return false;
    const auto recent = projects_.find(change.project_id);
    if (recent == projects_.end()) return false;
    const auto& paths = recent->second.paths;
    if (!still_as_recorded(paths, change.file_path, change.abs_path)) return false;
    if (!change.old_file_path) return true;
    // A rename is an echo only when the rescan also recorded its old path gone.
    const auto old_absolute = absolute_beside(change, *change.old_file_path);
    return old_absolute && still_as_recorded(paths, *change.old_file_path, *old_absolute);
}

void RescanEchoes::forget_expired(Clock::time_point now) {
    std::erase_if(projects_, [&](const auto& entry) { return entry.second.until <= now; });
}

}  // namespace kestrune::services::changes

#include "mcp_server/token_book.hpp"

#include <sys/stat.h>

#include "manifest/manifest.hpp"
#include "util/text.hpp"

namespace kestrune::mcp_server {

TokenBook::TokenBook(std::optional<std::filesystem::path> path) : path_(std::move(path)) {}

std::optional<std::string> TokenBook::project_for(std::string_view token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard lock(mutex_);
    refresh_locked(false);
    if (auto found = find_locked(token)) return found;
    refresh_locked(true);
    return find_locked(token);
}

std::optional<std::uint16_t> TokenBook::api_port() {
    std::lock_guard lock(mutex_);
    refresh_locked(false);
    if (api_port_ == 0) return std::nullopt;
    return api_port_;
}

bool TokenBook::manifest_found() {
    std::lock_guard lock(mutex_);
    refresh_locked(false);
    return stamp_.has_value();
}

std::optional<std::string> TokenBook::find_locked(std::string_view token) const {
    // Every entry is compared in full, so the time taken does not tell how much of a token matched.
    std::optional<std::string> found;
    for (const auto& entry : entries_) {
        if (!entry.token.empty() && util::text::constant_time_equals(entry.token, token) && !found) {
            found = entry.project_id;
        }
    }
    return found;
}

void TokenBook::refresh_locked(bool forced) {
    if (!path_) return;
    const auto now = std::chrono::steady_clock::now();
    struct stat st {};
    if (::stat(path_->c_str(), &st) != 0) {
        // No manifest: the program is not running (or not yet); nothing opens.
        stamp_.reset();
        api_port_ = 0;
        entries_.clear();
        return;
    }
    const Stamp stamp{static_cast<std::uintmax_t>(st.st_ino),
                      static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec,
                      static_cast<std::uintmax_t>(st.st_size)};
    if (stamp_ == stamp && !(forced && now - last_read_ >= kForcedReadGap)) return;
    last_read_ = now;
    stamp_ = stamp;
    auto text = manifest::read_manifest_text(*path_);
    if (!text) return;
    auto parsed = manifest::parse_manifest(*text);
    // A file caught half-written cannot happen (it is replaced by a rename); one that does not
    // parse keeps what was known, and is read again once it changes.
    if (!parsed) return;
    api_port_ = parsed->app.port;
    entries_.clear();
    for (auto& project : parsed->projects) entries_.push_back({std::move(project.id), std::move(project.token)});
}

}  // namespace kestrune::mcp_server

#include "services/monitor/content_heard.hpp"

#include <algorithm>

namespace kestrune::services::monitor {

void ContentHeard::heard_in_batch(const std::string& path, std::int64_t at_ms) {
    std::lock_guard lock(mutex_);
    auto& at = in_batch_[path];
    at = std::max(at, at_ms);
}

void ContentHeard::batch_sent(const std::vector<std::pair<std::string, std::int64_t>>& sent) {
    {
        std::lock_guard lock(mutex_);
        in_batch_.clear();
        for (const auto& [path, heard_ms] : sent) {
            auto& at = sent_[path];
            at = std::max(at, heard_ms);
        }
        ++folds_;
    }
    folded_.notify_all();
}

void ContentHeard::loop_ended() {
    {
        std::lock_guard lock(mutex_);
        ended_ = true;
        in_batch_.clear();
    }
    folded_.notify_all();
}

bool ContentHeard::take_and_ask_later(const std::string& path, std::int64_t heard_ms) {
    std::unique_lock lock(mutex_);
    if (const auto pending = in_batch_.find(path); pending != in_batch_.end() && pending->second > heard_ms) {
        const auto fold = folds_;
        folded_.wait_for(lock, fold_wait_, [&] { return folds_ != fold || ended_; });
    }
    const auto found = sent_.find(path);
    if (found == sent_.end()) return false;
    if (found->second > heard_ms) return true;
    sent_.erase(found);
    return false;
}

}  // namespace kestrune::services::monitor

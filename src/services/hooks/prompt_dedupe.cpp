/*
 * Answers whether a prompt's digest equals the last one noted for its project and session, and
 * keeps the new one in its place. One lock covers the counter and the map, so sequence numbers
 * follow the order in which calls get the lock.
 */
#include "services/hooks/prompt_dedupe.hpp"

#include <algorithm>

#include <openssl/evp.h>

namespace kestrune::services::hooks {

PromptSeen PromptDedupe::note(std::string_view project_id, std::string_view session_id, const Digest& digest) {
    std::lock_guard lock(mutex_);
    const std::uint64_t seq = ++counter_;
    std::pair<std::string, std::string> key{std::string(project_id), std::string(session_id)};
    if (auto found = entries_.find(key); found != entries_.end()) {
        const bool same = found->second.digest == digest;
        // The number is renewed on a repeat too, so a session in use moves away from eviction.
        found->second = {digest, seq};
        return same ? PromptSeen::Repeat : PromptSeen::Changed;
    }
    // Reached by a new key alone: a known session evicts nothing even when the map is full.
    if (entries_.size() >= kCapacity) {
        const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
            return a.second.last_seen_seq < b.second.last_seen_seq;
        });
        entries_.erase(oldest);
    }
    entries_.emplace(std::move(key), Entry{digest, seq});
    return PromptSeen::Unseen;
}

PromptDedupe::Digest PromptDedupe::digest_of(std::string_view text) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

PromptDedupe& prompt_dedupe() {
    static PromptDedupe filter;
    return filter;
}

}  // namespace kestrune::services::hooks

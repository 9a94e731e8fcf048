// The repeated-prompt filter for Antigravity, whose prompt hook may fire twice for one prompt:
// per (project, session), the digest of the last prompt this process saw. At most 1000 sessions;
// a new one beyond that evicts the session seen longest ago. Never persisted. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace kestrune::services::hooks {

enum class PromptSeen { Repeat, Changed, Unseen };

class PromptDedupe {
public:
    static constexpr std::size_t kCapacity = 1000;
    using Digest = std::array<unsigned char, 32>;

    // Records the digest for the key in every case and answers how it compares with the last one.
    PromptSeen note(std::string_view project_id, std::string_view session_id, const Digest& digest);

    // SHA-256 of the text.
    static Digest digest_of(std::string_view text);

private:
    struct Entry {
        Digest digest{};
        std::uint64_t last_seen_seq = 0;
    };
    std::mutex mutex_;
    std::uint64_t counter_ = 0;
    std::map<std::pair<std::string, std::string>, Entry, std::less<>> entries_;
};

// The process's filter.
PromptDedupe& prompt_dedupe();

}  // namespace kestrune::services::hooks

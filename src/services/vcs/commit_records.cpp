#include "services/vcs/commit_records.hpp"

#include <limits>

#include "services/utterance_scan/utterance_redact.hpp"
#include "util/text.hpp"

namespace kestrune::services::vcs {

std::optional<ChangeType> change_type_for(DeltaStatus status) {
    switch (status) {
        case DeltaStatus::Added:
        case DeltaStatus::Copied: return ChangeType::FileAdd;
        case DeltaStatus::Deleted: return ChangeType::FileDelete;
        case DeltaStatus::Modified:
        case DeltaStatus::TypeChange: return ChangeType::FileModify;
        case DeltaStatus::Renamed: return ChangeType::FileRename;
        default: return std::nullopt;
    }
}

std::string commit_message_text(std::string_view raw) {
    const std::string decoded = util::text::to_utf8_lossy(raw);
    // A message is an agent's or a developer's text like a prompt: its credentials go before it is
    // kept, and before the cut, so that a secret straddling the limit is not kept in part.
    const std::string redacted = utterance_scan::redact_utterance(util::text::trim_unicode(decoded));
    std::string_view message = redacted;
    if (message.size() > kMaxCommitMessageBytes) {
        std::size_t cut = kMaxCommitMessageBytes;
        // Back up to the first byte of the character that straddles the limit.
        while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xC0) == 0x80) --cut;
        message = message.substr(0, cut);
    }
    return std::string(message);
}

std::string commit_author_text(std::string_view raw) {
    if (!util::text::is_valid_utf8(raw)) return std::string(kUnknownAuthor);
    return std::string(raw);
}

std::string unix_millis_text(std::int64_t seconds) {
    if (seconds <= 0) return "0";
    constexpr std::int64_t kMaxSeconds = std::numeric_limits<std::int64_t>::max() / 1000;
    if (seconds > kMaxSeconds) return std::to_string(std::numeric_limits<std::int64_t>::max());
    return std::to_string(seconds * 1000);
}

std::int64_t saturated_count(std::uint64_t count) {
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(count > kMax ? kMax : count);
}

}  // namespace kestrune::services::vcs

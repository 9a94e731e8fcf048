#include "services/utterance_scan/agent_text.hpp"

#include <fmt/format.h>

#include "services/utterance_scan/utterance_redact.hpp"
#include "util/text.hpp"

namespace kestrune::services::utterance_scan {

namespace {

bool disallowed(char32_t c) {
    return (c < 0x20 && c != '\t' && c != '\n') || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string normalize_line_endings(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        if (c != '\r') out.push_back(c);  // a CR before LF and a lone CR both go
    }
    return out;
}

Result<void> check_agent_text(std::string_view member, std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto decoded = util::text::decode_at(text, pos);
        if (decoded.valid && disallowed(decoded.value)) {
            return fail(AppError::invalid(fmt::format("{} contains a disallowed character U+{:04X}", member,
                                                      static_cast<std::uint32_t>(decoded.value))));
        }
        pos += decoded.length;
    }
    return {};
}

std::string redact_agent_text(std::string_view text) { return redact_utterance(text); }

}  // namespace kestrune::services::utterance_scan

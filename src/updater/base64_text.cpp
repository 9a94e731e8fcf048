/*
 * Decodes base64 text into a string checked to be UTF-8; a failure in either step ends the call
 * with a message that opens with the caller's label.
 */
#include "updater/base64_text.hpp"

#include <fmt/format.h>

#include "util/base64.hpp"
#include "util/text.hpp"

namespace kestrune::updater {

Result<std::string> decode_base64_text(std::string_view label, std::string_view text) {
    auto decoded = util::base64::decode_explained(util::text::trim_unicode(text));
    if (!decoded) return fail(AppError::invalid(fmt::format("{} is not base64: {}", label, decoded.error().to_string())));
    // Needed after decoding, since valid base64 can carry any bytes.
    if (!util::text::is_valid_utf8(*decoded)) {
        return fail(AppError::invalid(fmt::format("{} is not utf-8: invalid UTF-8 sequence", label)));
    }
    return std::move(*decoded);
}

}  // namespace kestrune::updater

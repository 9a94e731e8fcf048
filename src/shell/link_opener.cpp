/*
 * Vets an address completely before passing it to the opener as a separate argument. Failure to
 * start is returned to the caller, whereas a bad exit code arrives later through a callback and is
 * only logged.
 */
#include "shell/link_opener.hpp"

#include <array>

#include <fmt/format.h>

#include "core/env_settings.hpp"
#include "logging/log.hpp"
#include "platform/detached_process.hpp"
#include "util/text.hpp"

namespace kestrune::shell {

namespace {

constexpr const char* kTarget = "kestrune_lib::platform::shell::open";
constexpr std::array<std::string_view, 3> kOpenedSchemes{"https://", "http://", "mailto:"};

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_opened_scheme(std::string_view url) {
    const std::string lower = util::text::to_lower_ascii(url.substr(0, 8));
    for (std::string_view scheme : kOpenedSchemes) {
        if (lower.starts_with(scheme) && url.size() > scheme.size()) return true;
    }
    return false;
}

}  // namespace

Result<void> check_link(std::string_view url) {
    if (url.starts_with('-')) return fail(AppError::invalid("refused to open a link that begins with \"-\""));
    // Works on decoded characters, not bytes: the byte 0x85 inside the two-byte form of U+00C5 is
    // harmless, while U+0085 itself is a control character. An empty link skips the loop and fails
    // the scheme check.
    for (std::size_t at = 0; at < url.size();) {
        const auto decoded = util::text::decode_at(url, at);
        if (!decoded.valid) return fail(AppError::invalid("refused to open a link that is not valid UTF-8"));
        if (is_control(decoded.value)) return fail(AppError::invalid("refused to open a link that holds control characters"));
        at += decoded.length;
    }
    if (!has_opened_scheme(url)) return fail(AppError::invalid("refused to open a link that is not an http, https or mailto address"));
    return {};
}

Result<void> open_link(std::string_view url) {
    if (auto checked = check_link(url); !checked) return checked;
    const std::string opener = core::env_text(kOpenerSetting).value_or(std::string(kDefaultOpener));
    // The callback owns a copy of `opener`, since it can run after this function has returned.
    auto started = platform::spawn_detached({opener, std::string(url)}, [opener](int exit_code) {
        // The address itself stays out of the log: links may carry tokens.
        if (exit_code != 0) logging::warn(kTarget, "the link opener failed", {{"opener", opener}, {"exit_code", exit_code}});
    });
    if (!started) return fail(AppError::unavailable(fmt::format("could not open the link: {}", started.error().payload_text())));
    return {};
}

}  // namespace kestrune::shell

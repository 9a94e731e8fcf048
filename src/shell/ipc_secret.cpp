/*
 * Reuses a well-formed secret from the profile directory or draws a fresh one, and hands it out
 * only after it has been written to disk.
 */
#include "shell/ipc_secret.hpp"

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/random.hpp"
#include "util/text.hpp"

namespace kestrune::shell {

namespace {
constexpr std::size_t kSecretBytes = 32;

// A missing home directory, an unreadable file and malformed content all lead to a fresh secret
// instead of an error; only a failing random generator is reported.
Result<std::string> kept_or_new_ipc_secret() {
    auto profile = platform::profile_dir();
    if (profile) {
        if (auto kept = platform::read_file(*profile / ".kestrune" / kIpcTokenFileName)) {
            // Two hex digits per byte, so 32 bytes must appear as 64 lowercase digits.
            if (util::text::is_lower_hex(*kept, 2 * kSecretBytes)) return std::move(*kept);
        }
    }
    auto fresh = util::random::random_hex(kSecretBytes);
    if (!fresh) return fail(AppError::other("the secure random generator failed"));
    return std::move(*fresh);
}

// Unlike the reading step, this one needs a home directory, so without one the whole preparation
// fails. The directory is created first because the file is written into it.
Result<void> write_ipc_secret(const std::string& secret) {
    auto profile = platform::profile_dir();
    if (!profile) return fail(core::IoError::not_found("could not determine home directory"));
    const auto dir = *profile / ".kestrune";
    if (auto made = platform::create_dirs(dir); !made) {
        return fail(AppError::other(fmt::format("cannot create {}: {}", dir.string(), made.error().to_string())));
    }
    if (auto written = platform::write_file_atomic(dir / kIpcTokenFileName, secret); !written) {
        return fail(AppError::other(fmt::format("cannot write {}: {}", (dir / kIpcTokenFileName).string(),
                                                written.error().to_string())));
    }
    return {};
}
}  // namespace

Result<std::string> prepare_ipc_secret() {
    auto secret = kept_or_new_ipc_secret();
    if (!secret) return secret;
    if (auto written = write_ipc_secret(*secret); !written) return std::unexpected(written.error());
    return secret;
}

}  // namespace kestrune::shell

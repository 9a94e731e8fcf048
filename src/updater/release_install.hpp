// The Linux installation of a verified release, in two halves around the exit teardown.
//
// `prepare_release` does everything that can fail while the program still runs: it refuses a
// download address outside the channel, streams the archive (at most 1 GiB) into a private 0700
// folder beside the installation with an exclusively created file, verifies its minisign
// signature against the built-in key, and only then unpacks it beside the installation. Any
// failure removes what it wrote and leaves the installation as it was.
//
// `swap_and_start` runs after the teardown and does not return: one `rename` exchanges the
// unpacked folder with the installation, and the new program replaces this process (`exec`, same
// arguments and environment). Should the exchange or the start fail, the reason is written to
// "update-failed.txt" in the user folder and the old program is started again in the same way;
// its next start reports it (`take_previous_install_failure`).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "updater/pending_update.hpp"
#include "updater/release_feed.hpp"

namespace kestrune::updater {

inline constexpr std::uint64_t kReleaseArchiveLimit = 1024ull * 1024 * 1024;
inline constexpr std::string_view kInstallFailureFile = "update-failed.txt";

// The folder of the running executable, and its file name.
struct Installation {
    std::filesystem::path folder;
    std::string program_name;
};
Result<Installation> current_installation();

// What the page hears of the download, in order: `started` before the first piece (with the
// announced length, if any), `progress` per piece, `finished` once the body ended well.
struct DownloadProgress {
    std::function<void(std::optional<std::uint64_t> content_length)> started;
    std::function<void(std::uint64_t chunk_length, std::uint64_t downloaded)> progress;
    std::function<void()> finished;
};

// A release unpacked beside the installation, ready for the exchange.
struct PreparedRelease {
    std::filesystem::path staging;    // the private folder (removed by the next start)
    std::filesystem::path unpacked;   // staging/<installation folder name>
    Installation installation;
};

Result<PreparedRelease> prepare_release(const ReleaseUpdate& update, const ReleaseFeed& feed, std::string_view pubkey_text,
                                        const Installation& installation, const DownloadProgress& progress,
                                        std::stop_token stop = {});

// Removes a prepared release that will not be installed.
void discard_prepared_release(const PreparedRelease& prepared);

// After the exit teardown; never returns.
[[noreturn]] void swap_and_start(const PreparedRelease& prepared);

// Removes the private folder the install that started this program left beside the installation
// (named to it in KESTRUNE_UPDATE_LEFTOVER); nothing else.
void remove_leftover_staging(const Installation& installation);

// The failure the previous run wrote, removed as it is read.
std::optional<std::string> take_previous_install_failure();

}  // namespace kestrune::updater

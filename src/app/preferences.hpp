// The per-user preferences file "app-prefs.json" and the window theme stored in it.
//
// The file lives in the roaming data folder named after the application identifier
// ($XDG_DATA_HOME/<identifier>). It holds four members: the first-close notice flag, the
// crash-reporting switch, the anonymous install id and the theme. Reading is strict about the
// known members (a duplicate, a wrong type or trailing text makes the file corrupt) but lenient
// about the theme, whose unknown values read as `System`; members of other names are skipped and
// dropped by the next write. Writing replaces the file through a temporary file of this process,
// so a reader without the lock sees the old or the new content, never a mix.
//
// Every read-modify-write of the file holds `PREFS_LOCK`; the theme command also holds
// `THEME_LOCK` around storing and applying, always taken before `PREFS_LOCK`.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app_error.hpp"
#include "core/poison_mutex.hpp"

namespace kestrune::app {

inline constexpr std::string_view kPrefsFileName = "app-prefs.json";
// A temporary file name that older writers used; the theme store's clean-up removes it.
inline constexpr std::string_view kLegacyPrefsTempName = "app-prefs.json.tmp";

enum class ThemePreference { System, Light, Dark };

// "system", "light", "dark".
std::string_view theme_text(ThemePreference theme);

struct AppPrefs {
    bool first_close_notified = false;
    bool crash_reporting_enabled = true;
    std::optional<std::string> install_id;  // none: left out of the file
    ThemePreference theme = ThemePreference::System;
};

// Why the file could not be used; `text` is the full display text.
struct PrefsReadFailure {
    enum class Kind { Unreadable, Corrupt } kind;
    std::string text;  // "read app-prefs.json: …" or "parse app-prefs.json: …"
};

// Held around every read-modify-write of the file. A poisoned lock is taken regardless: the file,
// not memory, is what it guards.
extern core::PoisonMutex<std::monostate> PREFS_LOCK;
// Held by `set_theme_preference` from storing until the window is themed, so that concurrent
// changes are stored and applied in the same order.
extern core::PoisonMutex<std::monostate> THEME_LOCK;
// The last part of this process's temporary file names; one value per write.
extern std::atomic<std::uint64_t> PREFS_TEMP_COUNTER;

// The folder of the file: the roaming data folder joined with the application identifier; none
// when no home folder can be found.
std::optional<std::filesystem::path> prefs_folder();

// The parsed content (the defaults when the file does not exist). Does not take the lock.
std::expected<AppPrefs, PrefsReadFailure> read_app_prefs(const std::filesystem::path& folder);
// The file's exact bytes: members in order, two-space indent, no final newline.
std::string serialize_app_prefs(const AppPrefs& prefs);
// Creates the folder when missing and replaces the file atomically. The caller holds `PREFS_LOCK`
// when the record came from a read.
Result<void> write_app_prefs(const std::filesystem::path& folder, const AppPrefs& prefs);

// The stored theme; no folder, an unreadable and a corrupt file all give `System`, silently.
ThemePreference load_theme_preference();
// As `load_theme_preference`, but an unreadable file is logged: the user loses their theme for
// this session and should be able to find out why.
ThemePreference load_theme_at_start();

// Runs inside the lock when the theme store has replaced a corrupt file, so that the running
// process stops reporting crashes as the rewritten file says.
using CorruptReplacedHook = std::function<void()>;

// Stores the theme under `PREFS_LOCK`, keeping the other members. A corrupt file is replaced by
// one with crash reporting off and no install id (the hook then runs); an unreadable one fails
// and is left alone. Removes this process's stale temporary files first.
Result<ThemePreference> store_theme_preference(const std::filesystem::path& folder, ThemePreference theme,
                                               const CorruptReplacedHook& on_corrupt_replaced = {});
// `store_theme_preference` for the exact lower-case texts; anything else is refused with
// "unknown theme preference \"<text>\"" and nothing is written.
Result<ThemePreference> store_theme_text(const std::filesystem::path& folder, std::string_view text,
                                         const CorruptReplacedHook& on_corrupt_replaced = {});

// Themes the main window; provided by the window chrome.
using ThemeApplier = std::function<Result<void>(ThemePreference)>;

// Body of the desktop command `set_theme_preference` (argument `preference`): the stored
// theme's text, or the error whose text the page sees (no profile folder is `unavailable`). A
// window that cannot be themed is logged; the command still succeeds and the theme applies at
// the next start.
Result<std::string> set_theme_preference(std::string_view preference, const ThemeApplier& apply,
                                         const CorruptReplacedHook& on_corrupt_replaced = {});
// Body of the desktop command `get_theme_preference`: "system", "light" or "dark".
std::string get_theme_preference();

}  // namespace kestrune::app

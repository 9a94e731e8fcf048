/*
 * Turns "app-prefs.json" into an AppPrefs record and back, and builds the theme commands on those
 * two steps. A theme change runs from set_theme_preference through store_theme_text to
 * store_theme_preference, which reads the whole record, changes one member and writes the whole
 * record again. The kind of read failure steers what follows: a missing file counts as defaults,
 * an unreadable one stops a store, and a corrupt one is replaced. The loading functions stop after
 * the read and take no lock; write_app_prefs takes none either, so its caller must already hold
 * PREFS_LOCK for a read-modify-write.
 */
#include "app/preferences.hpp"

#include <cerrno>
#include <system_error>
#include <unistd.h>

#include <fmt/format.h>

#include "app/builtin_config.hpp"
#include "logging/log.hpp"
#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "util/json/reader.hpp"
#include "util/json/writer.hpp"

namespace kestrune::app {

// constinit rules out run-time initialisation, so these locks and the counter are usable even by
// code that runs while other files' statics are still being set up.
constinit core::PoisonMutex<std::monostate> PREFS_LOCK;
constinit core::PoisonMutex<std::monostate> THEME_LOCK;
constinit std::atomic<std::uint64_t> PREFS_TEMP_COUNTER{0};

namespace {

constexpr std::string_view kThemeWarnTarget = "kestrune::theme_pref";
constexpr std::string_view kThemeInfoTarget = "kestrune_lib::theme_pref";
constexpr std::string_view kReadPrefix = "read app-prefs.json: ";
constexpr std::string_view kParsePrefix = "parse app-prefs.json: ";

// The file may hold an install id, which is the user's own business.
constexpr mode_t kPrefsFileMode = platform::kSecretFileMode;

std::string_view kind_name(util::json::ValueKind kind) {
    using util::json::ValueKind;
    switch (kind) {
        case ValueKind::Null: return "null";
        case ValueKind::Boolean: return "boolean";
        case ValueKind::Number: return "number";
        case ValueKind::String: return "string";
        case ValueKind::Array: return "array";
        case ValueKind::Object: return "object";
    }
    return "value";
}

// Neither trims nor folds case, so "Light" and "dark " give none. The parser does not use this
// function, because it must tolerate texts that a command has to refuse.
std::optional<ThemePreference> exact_theme(std::string_view text) {
    if (text == "system") return ThemePreference::System;
    if (text == "light") return ThemePreference::Light;
    if (text == "dark") return ThemePreference::Dark;
    return std::nullopt;
}

using ParseResult = std::expected<AppPrefs, core::JsonError>;

// The known members in file order; each may appear once.
enum Member : int { FirstClose, CrashReporting, InstallId, Theme, kMemberCount };
// Indexed by Member, so both lists must keep the same order. Parser and serializer share these
// names: after a rename, the member in an existing file would be skipped as unknown and its
// default used.
constexpr std::string_view kMemberNames[kMemberCount] = {"first_close_notified", "crash_reporting_enabled",
                                                         "install_id", "theme"};

// Looks at the kind before reading, so a quoted "true" is refused as "invalid type: string,
// expected a boolean" instead of being converted.
std::expected<bool, core::JsonError> read_strict_bool(util::json::Parser& parser) {
    auto kind = parser.peek_kind();
    if (!kind) return std::unexpected(kind.error());
    if (*kind != util::json::ValueKind::Boolean)
        return std::unexpected(parser.error_next(fmt::format("invalid type: {}, expected a boolean", kind_name(*kind))));
    return parser.read_bool();
}

// Works in one pass and stops at the first error, so the caller never gets a half-filled record.
// Members that are absent keep the defaults of AppPrefs: the text {} gives crash reporting on, no
// install id and the System theme.
ParseResult parse_app_prefs(std::string_view text) {
    using util::json::ValueKind;
    util::json::Parser parser(text);
    auto top = parser.peek_kind();
    if (!top) return std::unexpected(top.error());
    if (*top != ValueKind::Object)
        return std::unexpected(parser.error_next(fmt::format("invalid type: {}, expected an object", kind_name(*top))));
    if (auto opened = parser.begin_object(); !opened) return std::unexpected(opened.error());

    AppPrefs prefs;
    bool seen[kMemberCount] = {};
    for (;;) {
        auto key = parser.next_key();
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        // kMemberCount stands for an unknown name and leads to the default case. It is one past
        // the end of `seen`, which is why both uses of that array test for it first; repeated
        // unknown names are therefore accepted.
        int member = kMemberCount;
        for (int i = 0; i < kMemberCount; ++i)
            if (**key == kMemberNames[i]) member = i;
        // Checked before the value is read, so in {"theme":"dark","theme":"light"} the second key
        // is an error and neither value wins.
        if (member != kMemberCount && seen[member])
            return std::unexpected(parser.error_after_key(fmt::format("duplicate field `{}`", **key)));
        if (auto colon = parser.member_colon(); !colon) return std::unexpected(colon.error());

        switch (member) {
            case FirstClose:
            case CrashReporting: {
                auto flag = read_strict_bool(parser);
                if (!flag) return std::unexpected(flag.error());
                (member == FirstClose ? prefs.first_close_notified : prefs.crash_reporting_enabled) = *flag;
                break;
            }
            case InstallId: {
                auto kind = parser.peek_kind();
                if (!kind) return std::unexpected(kind.error());
                // Null means the same as an absent member. The serializer leaves out an empty id,
                // so a null disappears with the next write.
                if (*kind == ValueKind::Null) {
                    if (auto null = parser.read_null(); !null) return std::unexpected(null.error());
                    prefs.install_id.reset();
                } else if (*kind == ValueKind::String) {
                    auto id = parser.read_string();
                    if (!id) return std::unexpected(id.error());
                    prefs.install_id = std::move(*id);
                } else {
                    return std::unexpected(parser.error_next(
                        fmt::format("invalid type: {}, expected a string or null", kind_name(*kind))));
                }
                break;
            }
            case Theme: {
                // Any value is accepted here: a theme this build does not know follows the OS.
                auto kind = parser.peek_kind();
                if (!kind) return std::unexpected(kind.error());
                // Set before the value is examined, so an unknown text such as "sepia", a number
                // or an object all end here. A value that is not a string must still be skipped,
                // or the next key would be looked for in the middle of it.
                prefs.theme = ThemePreference::System;
                if (*kind == ValueKind::String) {
                    auto theme = parser.read_string();
                    if (!theme) return std::unexpected(theme.error());
                    if (*theme == "light") prefs.theme = ThemePreference::Light;
                    else if (*theme == "dark") prefs.theme = ThemePreference::Dark;
                } else if (auto skipped = parser.skip_value(); !skipped) {
                    return std::unexpected(skipped.error());
                }
                break;
            }
            default:
                if (auto skipped = parser.skip_value(); !skipped) return std::unexpected(skipped.error());
                break;
        }
        if (member != kMemberCount) seen[member] = true;
    }
    if (auto finished = parser.finish(); !finished) return std::unexpected(finished.error());
    return prefs;
}

// Names "app-prefs.json.<pid>.<digits>.tmp" for this process's pid only.
bool is_own_temp_name(std::string_view name, std::string_view own_prefix) {
    constexpr std::string_view kSuffix = ".tmp";
    if (!name.starts_with(own_prefix) || !name.ends_with(kSuffix)) return false;
    std::string_view digits = name.substr(own_prefix.size());
    // The prefix ends with a dot and the suffix starts with one, so both can match the same dot.
    // For pid 41, "app-prefs.json.41.tmp" passes the test above but leaves only "tmp", shorter
    // than the suffix, and remove_suffix would be undefined. "app-prefs.json.41.7.tmp" leaves
    // "7.tmp", then "7".
    if (digits.size() <= kSuffix.size()) return false;
    digits.remove_suffix(kSuffix.size());
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

// Temporary files left by a writer of this process that died half-way (or by the older fixed
// name). Other processes' temporaries may belong to a live writer and stay.
void remove_stale_temps(const std::filesystem::path& folder) {
    // Clean-up is best effort: a folder that cannot be listed or a file that cannot be removed
    // does not stop the store. It relies on the caller holding PREFS_LOCK, since a name with this
    // pid could otherwise belong to another thread's write in progress.
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return;
    // The dot after the pid keeps pid 41 from claiming the files of pid 412.
    const std::string own_prefix = fmt::format("{}.{}.", kPrefsFileName, ::getpid());
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        const std::string name = it->path().filename().string();
        if (name == kLegacyPrefsTempName || is_own_temp_name(name, own_prefix)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

ThemePreference load_theme(bool log_unreadable) {
    auto folder = prefs_folder();
    if (!folder) return ThemePreference::System;
    auto prefs = read_app_prefs(*folder);
    if (prefs) return prefs->theme;
    // A corrupt file stays silent even at start; store_theme_preference logs it when it replaces
    // the file.
    if (log_unreadable && prefs.error().kind == PrefsReadFailure::Kind::Unreadable)
        logging::warn(kThemeWarnTarget, "app-prefs.json could not be read at startup; following the OS theme for this session",
                      {{"error", prefs.error().text}});
    return ThemePreference::System;
}

}  // namespace

std::string_view theme_text(ThemePreference theme) {
    switch (theme) {
        case ThemePreference::Light: return "light";
        case ThemePreference::Dark: return "dark";
        case ThemePreference::System: break;
    }
    return "system";
}

// Only builds the path. The folder may not exist yet; write_app_prefs creates it.
std::optional<std::filesystem::path> prefs_folder() {
    auto roaming = platform::roaming_app_data_dir();
    if (!roaming) return std::nullopt;
    return *roaming / kAppIdentifier;
}

std::expected<AppPrefs, PrefsReadFailure> read_app_prefs(const std::filesystem::path& folder) {
    auto text = platform::read_file(folder / kPrefsFileName);
    if (!text) {
        const core::IoError* io = text.error().io();
        // Only ENOENT counts as a first start, and a missing folder gives it too. Any other
        // failure, such as a denied permission, must not read as defaults, or a store would
        // overwrite settings that are still there.
        if (io && io->errno_value == ENOENT) return AppPrefs{};
        const std::string cause = io ? std::system_category().message(io->errno_value) : text.error().to_string();
        return std::unexpected(PrefsReadFailure{PrefsReadFailure::Kind::Unreadable, std::string(kReadPrefix) + cause});
    }
    auto prefs = parse_app_prefs(*text);
    if (!prefs)
        return std::unexpected(PrefsReadFailure{PrefsReadFailure::Kind::Corrupt, std::string(kParsePrefix) + prefs.error().message});
    return *prefs;
}

std::string serialize_app_prefs(const AppPrefs& prefs) {
    util::json::Writer out(util::json::Style::Pretty);
    out.begin_object();
    out.member(kMemberNames[FirstClose], prefs.first_close_notified);
    out.member(kMemberNames[CrashReporting], prefs.crash_reporting_enabled);
    if (prefs.install_id) out.member(kMemberNames[InstallId], *prefs.install_id);
    out.member(kMemberNames[Theme], theme_text(prefs.theme));
    out.end_object();
    return out.take();
}

Result<void> write_app_prefs(const std::filesystem::path& folder, const AppPrefs& prefs) {
    if (auto made = platform::create_dirs(folder); !made)
        return fail(AppError::internal(fmt::format("create prefs dir: {}", made.error().payload_text())));
    const std::string bytes = serialize_app_prefs(prefs);
    const std::filesystem::path target = folder / kPrefsFileName;
    // The temporary file sits beside the target because a rename cannot cross file systems. With
    // pid 41 the first write uses "app-prefs.json.41.0.tmp". Relaxed order is enough: the counter
    // only has to give distinct values and publishes no other data.
    const std::filesystem::path temp = folder / fmt::format("{}.{}.{}.tmp", kPrefsFileName, ::getpid(),
                                                            PREFS_TEMP_COUNTER.fetch_add(1, std::memory_order_relaxed));
    auto replaced = platform::replace_file_via(temp, target, bytes, kPrefsFileMode);
    // Only a name collision while writing the temporary file is retried, and only once. The result
    // of the unlink needs no check, because the second attempt reports its own failure below.
    if (!replaced && replaced.error().step == platform::ReplaceStep::WriteTemp &&
        replaced.error().error.errno_value == EEXIST) {
        // Our pid and counter name it, so it was left by an earlier process that had our pid.
        ::unlink(temp.c_str());
        replaced = platform::replace_file_via(temp, target, bytes, kPrefsFileMode);
    }
    if (!replaced) {
        const char* step = replaced.error().step == platform::ReplaceStep::WriteTemp ? "write temp prefs" : "rename prefs";
        return fail(AppError::internal(fmt::format("{}: {}", step, replaced.error().error.message)));
    }
    return {};
}

ThemePreference load_theme_preference() { return load_theme(false); }

ThemePreference load_theme_at_start() { return load_theme(true); }

Result<ThemePreference> store_theme_preference(const std::filesystem::path& folder, ThemePreference theme,
                                               const CorruptReplacedHook& on_corrupt_replaced) {
    // Held from the read to the end of the write. Otherwise a change of another member made in
    // between would be undone by the older copy written here.
    auto held = PREFS_LOCK.lock_ignoring_poison();
    auto read = read_app_prefs(folder);
    AppPrefs prefs;
    bool replacing_corrupt = false;
    if (read) {
        prefs = std::move(*read);
    } else if (read.error().kind == PrefsReadFailure::Kind::Unreadable) {
        return fail(AppError::internal(read.error().text));
    } else {
        logging::warn(kThemeWarnTarget, "app-prefs.json is corrupt; replacing it (install id dropped, crash reporting stays off)",
                      {{"error", read.error().text}});
        // Crash reporting was off for this run because the file was unreadable; keep it off.
        prefs = AppPrefs{.first_close_notified = false, .crash_reporting_enabled = false, .install_id = std::nullopt};
        replacing_corrupt = true;
    }
    prefs.theme = theme;
    // Must come before the write, whose own temporary file would match the same name pattern.
    remove_stale_temps(folder);
    if (auto written = write_app_prefs(folder, prefs); !written) return fail(std::move(written.error()));
    // Runs only once the new file is in place; a failed write returns before it. PREFS_LOCK is
    // still held, so a hook that waits for another thread needing that lock would never return.
    // The emptiness test matters because calling an empty std::function throws.
    if (replacing_corrupt && on_corrupt_replaced) on_corrupt_replaced();
    return theme;
}

Result<ThemePreference> store_theme_text(const std::filesystem::path& folder, std::string_view text,
                                         const CorruptReplacedHook& on_corrupt_replaced) {
    // Checked before any lock or file is touched. The {:?} format quotes and escapes the text, so
    // a line break in it stays visible in the message.
    auto theme = exact_theme(text);
    // The text comes from the page: a refusal of it carries its kind, never a bare `other`.
    if (!theme) return fail(AppError::invalid(fmt::format("unknown theme preference {:?}", text)));
    return store_theme_preference(folder, *theme, on_corrupt_replaced);
}

Result<std::string> set_theme_preference(std::string_view preference, const ThemeApplier& apply,
                                         const CorruptReplacedHook& on_corrupt_replaced) {
    // The folder is looked up before the text is checked, so without a folder even an unknown
    // theme gives the unavailable error.
    auto folder = prefs_folder();
    if (!folder) return fail(AppError::unavailable("app data directory unavailable"));
    // Without this lock, one call could store dark, a second store and apply light, and the first
    // then apply dark, leaving a dark window over a file that says light.
    auto held = THEME_LOCK.lock_ignoring_poison();
    auto stored = store_theme_text(*folder, preference, on_corrupt_replaced);
    if (!stored) return fail(std::move(stored.error()));
    const std::string text(theme_text(*stored));
    if (apply) {
        if (auto applied = apply(*stored); !applied)
            logging::warn(kThemeWarnTarget, "theme preference stored but not applied to the window; it applies at the next launch",
                          {{"error", applied.error().to_string()}, {"theme", text}});
    }
    logging::info(kThemeInfoTarget, "theme preference changed", {{"theme", text}});
    return text;
}

// Reads the file on every call and keeps no copy in memory.
std::string get_theme_preference() { return std::string(theme_text(load_theme_preference())); }

}  // namespace kestrune::app

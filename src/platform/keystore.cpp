#include "platform/keystore.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "platform/fs.hpp"
#include "platform/paths.hpp"
#include "platform/secret_service.hpp"

namespace kestrune::platform {
namespace {

// Group and other bits: a secret's file or folder must have none of them.
constexpr mode_t kForeignAccessBits = 0077;
constexpr std::size_t kReadChunk = 4096;

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

bool is_name_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

Result<void> check_names(std::string_view service, std::string_view entry) {
    for (auto [what, name] : {std::pair{"service", service}, std::pair{"entry", entry}}) {
        if (!is_keystore_name(name)) {
            // The name is caller input, not a secret; shown so the caller can see what was refused.
            return fail(AppError::invalid(fmt::format(
                "keystore {} name \"{}\" is not allowed: use 1 to {} of the characters A-Z a-z 0-9 . _ -, "
                "not \".\" and without \"..\"",
                what, name, kMaxKeystoreNameLength)));
        }
    }
    return {};
}

// Refuses a file or folder that someone else owns or can reach; `what` names it for the reader.
Result<void> check_private(const struct stat& st, const std::filesystem::path& path, bool folder) {
    const bool right_type = folder ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
    if (!right_type) {
        return fail(AppError::internal(fmt::format("keystore refused {}: it is not a {}", path.string(),
                                                   folder ? "folder" : "regular file")));
    }
    if (st.st_uid != ::geteuid()) {
        return fail(AppError::internal(fmt::format("keystore refused {}: it is owned by uid {}, not by this user (uid {})",
                                                   path.string(), st.st_uid, ::geteuid())));
    }
    if ((st.st_mode & kForeignAccessBits) != 0) {
        return fail(AppError::internal(fmt::format("keystore refused {}: its mode is {:04o}, expected {:04o}", path.string(),
                                                   st.st_mode & 07777, folder ? kSecretDirMode : kSecretFileMode)));
    }
    return {};
}

// Checks a folder without following a symbolic link; `missing` reports ENOENT to the caller.
Result<bool> check_folder(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) {
        if (errno == ENOENT) return false;
        return fail(core::IoError::from_errno(errno, fmt::format("cannot inspect keystore folder {}", dir.string())));
    }
    if (auto ok = check_private(st, dir, true); !ok) return fail(ok.error());
    return true;
}

AppError missing(std::string_view service, std::string_view entry) {
    return AppError::not_found(fmt::format("keystore has no entry {}/{}", service, entry));
}

// Beside an entry the keyring holds, in the file store: "<entry>@keyring" ('@' is no name character,
// so no entry is ever called so). It holds no secret, only the fact a run without the keyring needs.
constexpr std::string_view kKeyringNoteSuffix = "@keyring";
constexpr std::string_view kKeyringNoteText = "kept in the desktop keyring (Secret Service)\n";

std::filesystem::path keyring_note(const std::filesystem::path& folder, std::string_view service, std::string_view entry) {
    return folder / service / (std::string(entry) + std::string(kKeyringNoteSuffix));
}

AppError out_of_reach_error(std::string_view service, std::string_view entry) {
    return AppError::unavailable(fmt::format("keystore entry {}/{} is kept in the desktop keyring, which this run cannot "
                                             "reach: unlock the keyring and start again",
                                             service, entry));
}

std::mutex g_fallback_mutex;
KeystoreFallbackNotice g_fallback_notice;
std::atomic<bool> g_files_instead{false};
std::atomic<bool> g_fallback_told{false};
// The run keeps to the files, and goes back to the keyring once it can be used again: asked at
// most once per period, only by a caller that needs a secret only the keyring holds. A keyring
// that could not be used without asking anyone (none on the bus, no default collection, the
// collection locked) is asked again each second, as the developer unlocks it at any moment; one
// that failed a call (it ended, or answered with errors) less often, as each try waits for its
// answer: once it answers again (the keyring started anew) the run takes the secret from it.
std::atomic<bool> g_keyring_may_return{false};
std::atomic<bool> g_keyring_failed{false};
// Why the keyring is out of reach, as last learnt: what the words to the developer name.
std::atomic<secret_service::Cause> g_away_cause{secret_service::Cause::Other};
std::atomic<std::int64_t> g_last_return_probe_ms{0};
constexpr std::chrono::milliseconds kReturnProbePeriod{1000};
constexpr std::chrono::milliseconds kReturnAfterFailureProbePeriod{5000};

// From now on this run keeps its secrets in the files; the notice is given the first time only.
void fall_back(const secret_service::Unusable& why, const std::filesystem::path& folder, bool failed = false) {
    g_away_cause.store(why.cause);
    g_keyring_failed.store(failed);
    g_keyring_may_return.store(true);
    if (g_files_instead.exchange(true)) return;
    if (g_fallback_told.exchange(true)) return;
    KeystoreFallbackNotice notice;
    {
        std::lock_guard lock(g_fallback_mutex);
        notice = g_fallback_notice;
    }
    if (notice) notice(why.text, folder);
}

// Probed once per start; a keyring that becomes usable later is taken back by `keyring_is_back`.
bool secret_service_usable(const std::filesystem::path& folder) {
    static const std::optional<secret_service::Unusable> unusable = secret_service::unusable();
    static std::once_flag told;
    if (unusable) std::call_once(told, [&] { fall_back(*unusable, folder); });
    return !g_files_instead.load();
}

std::int64_t steady_millis() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Whether a run that keeps to the files because its keyring could not be used may use it again
// now: asked at most once per period, and only by a caller that needs a secret the keyring holds.
bool keyring_is_back() {
    if (!g_files_instead.load() || !g_keyring_may_return.load()) return false;
    const std::int64_t now = steady_millis();
    std::int64_t last = g_last_return_probe_ms.load();
    const auto period = g_keyring_failed.load() ? kReturnAfterFailureProbePeriod : kReturnProbePeriod;
    if (last != 0 && now - last < period.count()) return false;
    if (!g_last_return_probe_ms.compare_exchange_strong(last, now)) return false;
    if (auto why = secret_service::unusable_afresh()) {
        g_away_cause.store(why->cause);
        return false;
    }
    g_files_instead.store(false);
    return true;
}

// Any failure of the Secret Service to keep or give a secret (no answer, an error, a refusal)
// moves the run to the files: a service that failed once is not trusted with the next secret, and
// a run that kept asking it would fail every key use; it is asked again only for a secret that
// only it holds (`keyring_is_back`). Names are checked before the
// service is asked, so no caller's mistake lands here.
// The failed call's words go to the log; why it failed, which the developer's words name, is
// asked of the service afresh (a keyring that ended answers no probe; one that answers the probe
// and failed the call is failing).
template <typename T>
bool moves_to_files(const Result<T>& result, const std::filesystem::path& folder) {
    if (result || folder.empty()) return false;
    const auto probed = secret_service::unusable_afresh();
    const auto cause = probed ? probed->cause : secret_service::Cause::Other;
    fall_back(secret_service::Unusable{cause, result.error().payload_text()}, folder, true);
    return true;
}

}  // namespace

bool session_bus_present() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

KeyringAway keyring_away() {
    if (!session_bus_present()) return KeyringAway::NoSessionBus;
    switch (g_away_cause.load()) {
        case secret_service::Cause::NotRunning: return KeyringAway::NotRunning;
        case secret_service::Cause::NoCollection: return KeyringAway::CollectionGone;
        case secret_service::Cause::Locked: return KeyringAway::Locked;
        case secret_service::Cause::Other: break;
    }
    return KeyringAway::Failing;
}

bool is_keystore_name(std::string_view name) {
    if (name.empty() || name.size() > kMaxKeystoreNameLength) return false;
    if (name == "." || name.find("..") != std::string_view::npos) return false;
    for (char c : name) {
        if (!is_name_char(c)) return false;
    }
    return true;
}

void set_keystore_fallback_notice(KeystoreFallbackNotice notice) {
    std::lock_guard lock(g_fallback_mutex);
    g_fallback_notice = std::move(notice);
}

Result<Keystore> Keystore::open_default() {
    auto data = roaming_app_data_dir();
    const std::filesystem::path root = data ? *data / kKeystoreFolderName : std::filesystem::path();
    if (!g_files_instead.load() && secret_service_usable(root)) {
        Keystore store = secret_service();
        store.fallback_ = root;
        return store;
    }
    if (!data) return fail(core::IoError::not_found("keystore unavailable: the user data folder is unknown (HOME unset)"));
    Keystore files(root);
    files.may_return_to_keyring_ = true;
    return files;
}

Keystore Keystore::secret_service() {
    Keystore store;
    store.secret_service_ = true;
    return store;
}

Result<std::string> Keystore::read(std::string_view service, std::string_view entry) const {
    if (auto ok = check_names(service, entry); !ok) return fail(ok.error());
    if (secret_service_ && !g_files_instead.load()) {
        auto found = secret_service::lookup(service, entry);
        if (!moves_to_files(found, fallback_)) {
            if (!found) return fail(found.error());
            if (*found) {
                // The keyring's secret is the one, also where the files hold another (left by an
                // earlier program): it sealed what this entry protects and is never written over.
                note_kept_in_keyring(service, entry);
                return std::move(**found);
            }
            if (!kept_in_keyring(service, entry)) return adopt_from_files(service, entry);
            // It held this entry and gives nothing now: a locked collection answers so. Locked, the
            // run moves to the files, where the entry is refused rather than made anew; unlocked,
            // the developer deleted it, and it may be made again.
            if (auto why = secret_service::unusable()) {
                fall_back(*why, fallback_);
            } else {
                forget_kept_in_keyring(service, entry);
                return adopt_from_files(service, entry);
            }
        }
    }
    if (secret_service_ && files().empty()) return fail(AppError::unavailable("the Secret Service stopped answering"));
    auto in_files = read_file_entry(service, entry);
    if (!in_files && in_files.error().kind() == AppError::Kind::NotFound && kept_in_keyring(service, entry)) {
        // The keyring holds it: unlocked since, the run takes it from there.
        if (may_return_to_keyring_ && keyring_is_back()) {
            Keystore keyring = secret_service();
            keyring.fallback_ = files();
            return keyring.read(service, entry);
        }
        return fail(out_of_reach_error(service, entry));
    }
    return in_files;
}

bool Keystore::out_of_reach(std::string_view service, std::string_view entry) const {
    return (!secret_service_ || g_files_instead.load()) && kept_in_keyring(service, entry);
}

bool Keystore::kept_in_keyring(std::string_view service, std::string_view entry) const {
    if (files().empty() || !is_keystore_name(service) || !is_keystore_name(entry)) return false;
    struct stat st {};
    return ::lstat(keyring_note(files(), service, entry).c_str(), &st) == 0;
}

void Keystore::note_kept_in_keyring(std::string_view service, std::string_view entry) const {
    // Best effort: without the note a later run without the keyring cannot tell the entry exists.
    if (fallback_.empty() || kept_in_keyring(service, entry)) return;
    if (!create_dirs(fallback_ / service, kSecretDirMode)) return;
    (void)write_file_atomic(keyring_note(fallback_, service, entry), kKeyringNoteText, kSecretFileMode);
}

void Keystore::forget_kept_in_keyring(std::string_view service, std::string_view entry) const {
    std::error_code ignored;
    std::filesystem::remove(keyring_note(fallback_, service, entry), ignored);
}

Result<std::string> Keystore::adopt_from_files(std::string_view service, std::string_view entry) const {
    if (fallback_.empty()) return fail(missing(service, entry));
    auto kept = read_file_entry(service, entry);
    if (!kept) return fail(kept.error());
    // A run without the keyring made it: the copy every kind of run can reach, taken into the
    // keyring and left in the files, so that both kinds of run keep one secret. A keyring that will
    // not take it moves the run to the files, where the secret already is.
    auto stored = secret_service::store(service, entry, *kept);
    if (!moves_to_files(stored, fallback_)) note_kept_in_keyring(service, entry);
    return kept;
}

Result<std::string> Keystore::read_file_entry(std::string_view service, std::string_view entry) const {
    const auto service_dir = files() / service;
    for (const auto& dir : {files(), service_dir}) {
        auto present = check_folder(dir);
        if (!present) return fail(present.error());
        if (!*present) return fail(missing(service, entry));
    }

    const auto path = service_dir / entry;
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENOENT) return fail(missing(service, entry));
        if (errno == ELOOP) return fail(AppError::internal(fmt::format("keystore refused {}: it is a symbolic link", path.string())));
        return fail(core::IoError::from_errno(errno, fmt::format("cannot open keystore entry {}", path.string())));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return fail(core::IoError::from_errno(errno, fmt::format("cannot inspect keystore entry {}", path.string())));
    }
    if (auto ok = check_private(st, path, false); !ok) return fail(ok.error());

    std::string secret;
    char buffer[kReadChunk];
    while (true) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(core::IoError::from_errno(errno, fmt::format("cannot read keystore entry {}", path.string())));
        }
        if (n == 0) break;
        secret.append(buffer, static_cast<std::size_t>(n));
    }
    return secret;
}

Result<void> Keystore::write(std::string_view service, std::string_view entry, std::string_view secret,
                             bool beside_keyring) const {
    if (auto ok = check_names(service, entry); !ok) return fail(ok.error());
    if (secret_service_ && !g_files_instead.load()) {
        auto stored = secret_service::store(service, entry, secret);
        if (!moves_to_files(stored, fallback_)) {
            if (stored) note_kept_in_keyring(service, entry);
            return stored;
        }
    }
    if (secret_service_ && files().empty()) return fail(AppError::unavailable("the Secret Service stopped answering"));
    // A secret made here beside the keyring's would be taken for it by the next run without the keyring.
    if (!beside_keyring && kept_in_keyring(service, entry)) return fail(out_of_reach_error(service, entry));
    const auto service_dir = files() / service;
    if (auto made = create_dirs(service_dir, kSecretDirMode); !made) return fail(made.error());
    // Folders that already existed keep their modes; a loose one is refused rather than written into.
    for (const auto& dir : {files(), service_dir}) {
        if (auto ok = check_folder(dir); !ok) return fail(ok.error());
    }
    return write_file_atomic(service_dir / entry, secret, kSecretFileMode);
}

}  // namespace kestrune::platform

// The credential store: one secret per (service, entry) name.
//
// The desktop's Secret Service keeps the secrets where it can without asking anyone: it answers on
// the session bus and its default collection exists and is unlocked (platform/secret_service.hpp).
// Where it cannot (a headless machine, CI, a keyring with no collection or a locked one), and for a
// store built on a folder, secrets live as files under "$XDG_DATA_HOME/kestrune-keystore" (default
// ~/.local/share/kestrune-keystore): one 0700 folder per service, one 0600 file per entry, written
// atomically, deliberately apart from "~/.kestrune" and the application data folder, so that a copy
// of the databases does not carry their key along. `open_default` probes once per start; a Secret
// Service call that later fails in any way (no answer in time, a prompt dismissed, a collection
// gone, an answer libsecret cannot use) moves the rest of the run to the files as well, and that
// call is made again there. Either way the fallback notice is given once per run. A run that kept
// to the files only because the keyring could not be used without asking (none on the bus, no
// default collection, the collection locked) asks again, at most once a second, when it needs an
// entry only the keyring holds, and goes back to the keyring once it can be used (unlocked); one
// that moved after a failed call does so at most every five seconds (the keyring started again).
//
// One secret per name, whichever store a run uses. The keyring's secret is never written over: a
// run with the keyring reads it there, also where the files hold another. An entry only the file
// store holds (a run without a usable keyring made it) is copied into the keyring and left in the
// files, so that both kinds of run share it. Beside an entry the keyring holds, the file store keeps
// a note (no secret); a run that cannot reach the keyring (none on the bus, a failure mid-run, the
// collection locked) finds the note and refuses the entry (kind `unavailable`, "… is kept in the
// desktop keyring, which this run cannot reach …") instead of calling it missing, so that no caller
// makes a second secret that a later run would take in its place.
// Names are plain [A-Za-z0-9._-], at most `kMaxKeystoreNameLength` bytes, never "." nor containing
// "..": a name can never reach outside its folder. Before a secret is trusted, its file and both
// folders must belong to the current user and allow nobody else in; otherwise the operation is
// refused (kind `internal`) and says what is wrong. Secret bytes are never logged or put in errors.
// Calls are blocking but bounded (a Secret Service call by its time limit); every call re-checks the
// disk, nothing is cached. Thread-safe as the file
// system is: concurrent writers of one entry each replace it whole.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::platform {

inline constexpr std::string_view kKeystoreFolderName = "kestrune-keystore";
inline constexpr std::size_t kMaxKeystoreNameLength = 128;

class Keystore {
public:
    // The Secret Service when one answers, else the files in the user data folder; fails (`IoError`
    // ENOENT) when the files are needed and that folder is unknown. Nothing is created until the
    // first write, or the first secret the keyring gives (its note in the file store).
    static Result<Keystore> open_default();
    // The Secret Service of the session bus, whether or not one answers now.
    static Keystore secret_service();
    // A store of files rooted at `root` (created on the first write, mode 0700).
    explicit Keystore(std::filesystem::path root) : root_(std::move(root)) {}

    // The secret; `not_found` when the entry has none, `invalid` for a bad name, `internal` when
    // a file or folder is not private to this user, `unavailable` when the keyring holds it out of
    // this run's reach, `IoError` for other failures.
    Result<std::string> read(std::string_view service, std::string_view entry) const;
    // Creates or replaces the entry's secret; refused (`unavailable`) in a run that cannot reach the
    // keyring that holds it, unless `beside_keyring` says the caller keeps a secret of its own in the
    // files there (the keyring's stays as it is, and is still the one a run with the keyring reads).
    Result<void> write(std::string_view service, std::string_view entry, std::string_view secret,
                       bool beside_keyring = false) const;

    // The folder of the file store; empty for the Secret Service.
    const std::filesystem::path& root() const { return root_; }
    bool uses_secret_service() const { return secret_service_; }
    // The folder whose files hold the secrets in a run without the keyring: the file store's, or the
    // one a Secret Service store moves to (empty when that is unknown).
    const std::filesystem::path& file_folder() const { return files(); }
    // True when this run cannot reach the keyring that holds the entry: it is kept, not missing.
    bool out_of_reach(std::string_view service, std::string_view entry) const;

private:
    Keystore() = default;
    // The folder whose files hold the secrets now: the file store's, or, for a Secret Service
    // store whose run moved to the files, the one it moved to (empty when that is unknown).
    const std::filesystem::path& files() const { return secret_service_ ? fallback_ : root_; }
    Result<std::string> read_file_entry(std::string_view service, std::string_view entry) const;
    // A Secret Service store's entry the keyring lacks: the file store's copy, taken into the keyring.
    Result<std::string> adopt_from_files(std::string_view service, std::string_view entry) const;
    // The file store's note that the keyring holds the entry.
    bool kept_in_keyring(std::string_view service, std::string_view entry) const;
    void note_kept_in_keyring(std::string_view service, std::string_view entry) const;
    void forget_kept_in_keyring(std::string_view service, std::string_view entry) const;

    std::filesystem::path root_;
    std::filesystem::path fallback_;  // Secret Service store: the file store it moves to
    bool secret_service_ = false;
    // The default store of a run that could not use its keyring: an entry only the keyring holds
    // is taken from it once it can be used again.
    bool may_return_to_keyring_ = false;
};

// Told once per run, on the thread that found it, when secrets go to the file store instead of the
// Secret Service: why, and the file store's folder. Boot sets it before the first key use.
using KeystoreFallbackNotice = std::function<void(const std::string& why, const std::filesystem::path& folder)>;
void set_keystore_fallback_notice(KeystoreFallbackNotice notice);

// True when this run has a desktop session bus to reach a keyring on (DBUS_SESSION_BUS_ADDRESS, or
// the bus socket in XDG_RUNTIME_DIR); a run over SSH has none, and unlocking a keyring does not
// reach it.
bool session_bus_present();

// Why this run cannot reach the desktop keyring, as it last learnt (a run that reaches it answers
// what it last learnt, or `Failing`): what the developer is told to do about it.
enum class KeyringAway {
    NoSessionBus,    // no desktop session bus at all (over SSH): no keyring reaches this run
    NotRunning,      // nobody serves the Secret Service on the bus: starting the keyring helps
    CollectionGone,  // the keyring has no default collection: what it held is gone with it
    Locked,          // the collection is locked: unlocking it helps
    Failing,         // the keyring answers with errors, or not in time
};
KeyringAway keyring_away();

// True when `name` may be a service or entry name.
bool is_keystore_name(std::string_view name);

}  // namespace kestrune::platform

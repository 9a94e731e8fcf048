/*
 * Puts libsecret's blocking calls behind a time limit and turns their outcomes into this program's
 * results. The probe, lookup and store each hand a lambda to one helper, which runs it on a
 * detached thread and waits on state that both sides own. Inside the lambda an error slot owns the
 * GError and sorts it by domain into error kinds. The lambdas must own the strings they use,
 * because a caller that gave up may have returned while the call still runs. Probing afresh first
 * drops libsecret's shared connection, then takes the same path as a plain probe.
 */
#include "platform/secret_service.hpp"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "core/thread.hpp"

namespace kestrune::platform::secret_service {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kEntryAttribute = "username";
constexpr const char* kSecretContentType = "application/octet-stream";
// After a cancel, how long the call is given to unwind before its caller stops waiting for it.
constexpr std::chrono::seconds kCancelGrace{1};
constexpr std::string_view kThreadName = "kestrune-keyring";
constexpr std::size_t kThreadStackBytes = 1024 * 1024;

const SecretSchema* schema() {
    // Matched by attributes only, so entries written by another client under these names are found.
    static const SecretSchema kSchema = {
        "dev.kestrune.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

// Owns the GError a libsecret call may set. One slot can serve successive calls only while none
// has failed, since GLib expects the pointer to be null on entry.
struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    // The error as the caller sees it: bus and I/O failures (a cancelled call among them) mean the
    // Secret Service gave no answer.
    AppError take(std::string_view step) const {
        const std::string text = fmt::format("secret service {} failed: {}", step, error ? error->message : "unknown error");
        if (error && error->domain == G_DBUS_ERROR) return AppError::unavailable(text);
        if (error && error->domain == G_IO_ERROR) return AppError::unavailable(text);
        return AppError::internal(text);
    }
    // True when the bus says nobody serves the Secret Service there, and none could be started.
    bool nobody_serves() const {
        // GError codes are unique only within their domain, so the domain must match before the
        // code is read.
        if (!error || error->domain != G_DBUS_ERROR) return false;
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_FORK_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_FILE_INVALID:
                return true;
            default:
                return false;
        }
    }
    Unusable unusable(std::string_view step) const {
        // `take` only reads the error, so the cause and the text can both come from it.
        return Unusable{nobody_serves() ? Cause::NotRunning : Cause::Other, take(step).payload_text()};
    }
};

// What a bounded call and its caller share: the call's thread may outlive the caller's wait.
template <typename T>
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<Result<T>> result;
    GCancellable* cancellable = g_cancellable_new();
    ~Pending() { g_object_unref(cancellable); }
};

// Runs `call` on a thread of its own and waits at most `kCallLimit` for it; past that the call is
// cancelled and `step` fails as unanswered.
template <typename T>
Result<T> bounded(std::string_view step, std::function<Result<T>(GCancellable*)> call) {
    auto pending = std::make_shared<Pending<T>>();
    // Captured by value: the thread holds its own share of the pending state, which lives until
    // the later of the two sides lets go.
    auto started = core::spawn_detached_thread(kThreadName, kThreadStackBytes, [pending, call = std::move(call)] {
        auto result = call(pending->cancellable);
        {
            // Set under the mutex that guards the waiter's check, so the wake-up cannot be missed.
            std::lock_guard lock(pending->mutex);
            pending->result = std::move(result);
        }
        pending->done.notify_all();
    });
    if (!started) {
        return fail(AppError::unavailable(
            fmt::format("secret service {} failed: no thread to ask it on: {}", step, started.error().payload_text())));
    }
    std::unique_lock lock(pending->mutex);
    if (!pending->done.wait_for(lock, kCallLimit, [&] { return pending->result.has_value(); })) {
        // The caller waits up to 5 s, then up to 1 s more for the cancelled call to unwind. A
        // result that arrives in that second is returned as it is, be it a success or the cancel
        // error; without one, the failure names only the 5 s.
        g_cancellable_cancel(pending->cancellable);
        pending->done.wait_for(lock, kCancelGrace, [&] { return pending->result.has_value(); });
        if (!pending->result) {
            return fail(AppError::unavailable(
                fmt::format("secret service {} failed: no answer within {} s", step, kCallLimit.count())));
        }
    }
    return std::move(*pending->result);
}

}  // namespace

std::optional<Unusable> unusable() {
    // Two layers: the outer Result fails when the call gave no answer in time or got no thread,
    // while the inner optional tells what the service itself showed.
    auto reason = bounded<std::optional<Unusable>>("probe", [](GCancellable* cancellable) -> Result<std::optional<Unusable>> {
        ErrorSlot slot;
        SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, cancellable, &slot.error);
        if (!service) return std::optional<Unusable>(slot.unusable("connect"));
        SecretCollection* collection = secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT,
                                                                        SECRET_COLLECTION_NONE, cancellable, &slot.error);
        g_object_unref(service);
        if (!collection) {
            // A null collection has two meanings: with an error the request failed, without one
            // the default alias points to nothing.
            if (slot.error) return std::optional<Unusable>(slot.unusable("collection"));
            return std::optional<Unusable>(Unusable{Cause::NoCollection, "the Secret Service has no default collection"});
        }
        const bool locked = secret_collection_get_locked(collection) != FALSE;
        g_object_unref(collection);
        if (locked) return std::optional<Unusable>(Unusable{Cause::Locked, "the Secret Service's default collection is locked"});
        return std::optional<Unusable>{};
    });
    if (!reason) return Unusable{Cause::Other, reason.error().payload_text()};
    return std::move(*reason);
}

std::optional<Unusable> unusable_afresh() {
    secret_service_disconnect();
    return unusable();
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view entry) {
    return bounded<std::optional<std::string>>("lookup", [s = std::string(service), e = std::string(entry)](GCancellable* cancellable)
                                                             -> Result<std::optional<std::string>> {
        ErrorSlot slot;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), cancellable, &slot.error, kServiceAttribute, s.c_str(),
                                                                kEntryAttribute, e.c_str(), nullptr);
        if (slot.error) return fail(slot.take("lookup"));
        // No value and no error means the entry does not exist, which is a success with an empty
        // optional. Checking the error first keeps a failure from passing as a missing entry.
        if (!value) return std::optional<std::string>{};
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        // Built from the length, so zero bytes inside the secret survive, and copied before the
        // value that owns the bytes is released.
        std::string secret(bytes, length);
        secret_value_unref(value);
        return std::optional<std::string>{std::move(secret)};
    });
}

Result<void> store(std::string_view service, std::string_view entry, std::string_view secret) {
    return bounded<void>("store", [s = std::string(service), e = std::string(entry),
                                   bytes = std::string(secret)](GCancellable* cancellable) -> Result<void> {
        const std::string label = fmt::format("{}.{}", e, s);
        // The size is passed explicitly because the secret is binary; libsecret takes -1 to mean
        // text ended by a zero byte.
        SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), kSecretContentType);
        ErrorSlot slot;
        const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                                  cancellable, &slot.error, kServiceAttribute, s.c_str(),
                                                                  kEntryAttribute, e.c_str(), nullptr);
        // Released before the outcome is looked at, so that each return below leaves nothing held.
        secret_value_unref(value);
        if (slot.error) return fail(slot.take("store"));
        // Refused without an error: a prompt the developer dismissed.
        if (!stored) return fail(AppError::unavailable("secret service store failed: the keyring did not take the secret"));
        return {};
    });
}

}  // namespace kestrune::platform::secret_service

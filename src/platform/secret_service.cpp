#include "platform/secret_service.hpp"

#include <fmt/format.h>
#include <libsecret/secret.h>

namespace kestrune::platform::secret_service {

namespace {

constexpr const char* kServiceAttribute = "service";
constexpr const char* kEntryAttribute = "username";
constexpr const char* kSecretContentType = "application/octet-stream";
// A name no entry has: looking it up tells whether a Secret Service answers at all.
constexpr const char* kProbeService = "kestrune-probe";

const SecretSchema* schema() {
    // Matched by attributes only, so entries written by another client under these names are found.
    static const SecretSchema kSchema = {
        "dev.kestrune.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{kServiceAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {kEntryAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

struct ErrorSlot {
    GError* error = nullptr;
    ~ErrorSlot() {
        if (error) g_error_free(error);
    }
    // The error as the caller sees it: D-Bus failures mean nobody answers.
    AppError take(std::string_view step) const {
        const std::string text = fmt::format("secret service {} failed: {}", step, error ? error->message : "unknown error");
        if (error && error->domain == G_DBUS_ERROR) return AppError::unavailable(text);
        if (error && error->domain == G_IO_ERROR) return AppError::unavailable(text);
        return AppError::internal(text);
    }
};

}  // namespace

bool answers() {
    ErrorSlot slot;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &slot.error, kServiceAttribute, kProbeService,
                                                            kEntryAttribute, kProbeService, nullptr);
    if (value) secret_value_unref(value);
    return slot.error == nullptr;
}

Result<std::optional<std::string>> lookup(std::string_view service, std::string_view entry) {
    const std::string s(service), e(entry);
    ErrorSlot slot;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &slot.error, kServiceAttribute, s.c_str(),
                                                            kEntryAttribute, e.c_str(), nullptr);
    if (slot.error) return fail(slot.take("lookup"));
    if (!value) return std::optional<std::string>{};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string secret(bytes, length);
    secret_value_unref(value);
    return std::optional<std::string>{std::move(secret)};
}

Result<void> store(std::string_view service, std::string_view entry, std::string_view secret) {
    const std::string s(service), e(entry);
    const std::string label = fmt::format("{}.{}", entry, service);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), kSecretContentType);
    ErrorSlot slot;
    const gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value, nullptr,
                                                              &slot.error, kServiceAttribute, s.c_str(), kEntryAttribute,
                                                              e.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || slot.error) return fail(slot.take("store"));
    return {};
}

Result<bool> clear(std::string_view service, std::string_view entry) {
    const std::string s(service), e(entry);
    ErrorSlot slot;
    const gboolean removed = secret_password_clear_sync(schema(), nullptr, &slot.error, kServiceAttribute, s.c_str(),
                                                        kEntryAttribute, e.c_str(), nullptr);
    if (slot.error) return fail(slot.take("delete"));
    return removed != FALSE;
}

}  // namespace kestrune::platform::secret_service

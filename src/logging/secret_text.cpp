#include "logging/secret_text.hpp"

#include <atomic>

#include "util/url_redact.hpp"

namespace kestrune::logging {

namespace {
std::atomic<SecretRedactor> g_redactor{nullptr};
}  // namespace

void install_secret_redactor(SecretRedactor redactor) { g_redactor.store(redactor, std::memory_order_release); }

// The rules run first: a parameter they replaced is then hidden as every other secret parameter,
// rather than a hidden value being read again as an assignment.
std::string redact_secret_text(std::string_view text) {
    const SecretRedactor redactor = g_redactor.load(std::memory_order_acquire);
    if (!redactor) return util::url::redact_secret_params_in_text(text);
    return util::url::redact_secret_params_in_text(redactor(text));
}

std::string redact_secret_address(std::string_view address) {
    const SecretRedactor redactor = g_redactor.load(std::memory_order_acquire);
    if (!redactor) return util::url::redact_secret_params(address);
    return util::url::redact_secret_params(redactor(address));
}

}  // namespace kestrune::logging

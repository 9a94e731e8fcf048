#include "net/tls_client.hpp"

#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

namespace kestrune::net {

namespace ssl = boost::asio::ssl;
using boost::system::error_code;

namespace {
constexpr const char* kSystemTrustStore = "/etc/ssl/certs";
}

Result<void> load_trust(ssl::context& context, const std::filesystem::path& ca_file) {
    error_code ec;
    if (ca_file.empty()) {
        context.add_verify_path(kSystemTrustStore, ec);
    } else {
        context.load_verify_file(ca_file.string(), ec);
    }
    if (ec) {
        const std::string store = ca_file.empty() ? kSystemTrustStore : ca_file.string();
        return fail(AppError::unavailable(fmt::format("load trusted certificates from {}: {}", store, ec.message())));
    }
    return {};
}

Result<void> configure_client_context(ssl::context& context, const std::filesystem::path& ca_file) {
    context.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                        ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
    context.set_verify_mode(ssl::verify_peer);
    return load_trust(context, ca_file);
}

std::string handshake_failure(const error_code& ec, SSL* ssl) {
    const long verified = ::SSL_get_verify_result(ssl);
    if (verified == X509_V_OK) return ec.message();
    return fmt::format("{}: {}", ec.message(), ::X509_verify_cert_error_string(verified));
}

Result<void> prepare_tls(ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host, bool ip_literal) {
    SSL* ssl = stream.native_handle();
    // Servers that host several names choose the certificate by SNI; IP addresses are never sent.
    if (!ip_literal && ::SSL_set_tlsext_host_name(ssl, host.c_str()) != 1) {
        return fail(AppError::unavailable(fmt::format("TLS set-up for {}: SNI refused", host)));
    }
    X509_VERIFY_PARAM* param = ::SSL_get0_param(ssl);
    ::X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    const int named = ip_literal ? ::X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str())
                                 : ::X509_VERIFY_PARAM_set1_host(param, host.c_str(), host.size());
    if (named != 1) return fail(AppError::unavailable(fmt::format("TLS set-up for {}: bad host name", host)));
    stream.set_verify_mode(ssl::verify_peer);
    return {};
}

}  // namespace kestrune::net

// A small HTTPS server on 127.0.0.1 for TLS tests, written with OpenSSL's own calls: a fresh
// self-signed certificate for the name "localhost" (saved as PEM so a test can trust it), and a
// thread that answers each connection in turn and remembers the SNI it got. By default every
// answer is "200 ok"; a responder turns the request's head into the whole answer's bytes. Given a
// plain port instead, it is a TLS front for that loopback server (the stub gateway): each request
// is passed on as received and the whole answer handed back, so the stub's scripting and records
// serve an HTTPS gateway too.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <cctype>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <algorithm>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace kestrune::testing {

class TlsTestServer {
public:
    // The request head (request line and fields) in, the answer's bytes out.
    using Responder = std::function<std::string(const std::string& head)>;

    explicit TlsTestServer(const std::filesystem::path& cert_file, Responder responder = {})
        : TlsTestServer(cert_file, std::move(responder), 0) {}
    TlsTestServer(const std::filesystem::path& cert_file, std::uint16_t forward_port)
        : TlsTestServer(cert_file, {}, forward_port) {}

private:
    TlsTestServer(const std::filesystem::path& cert_file, Responder responder, std::uint16_t forward_port)
        : cert_file_(cert_file), responder_(std::move(responder)), forward_port_(forward_port) {
        make_certificate();
        context_ = ::SSL_CTX_new(::TLS_server_method());
        if (!context_ || ::SSL_CTX_use_certificate(context_, cert_) != 1 || ::SSL_CTX_use_PrivateKey(context_, key_) != 1) {
            throw std::runtime_error("TLS test server: context");
        }
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
            throw std::runtime_error("TLS test server: listen");
        }
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] { serve(); });
    }

public:
    ~TlsTestServer() {
        // Wakes the blocked accept; the loop then ends.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
        ::SSL_CTX_free(context_);
        ::X509_free(cert_);
        ::EVP_PKEY_free(key_);
    }
    TlsTestServer(const TlsTestServer&) = delete;
    TlsTestServer& operator=(const TlsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // The host name the last completed handshake asked for; empty when it sent none.
    std::string last_sni() const {
        std::lock_guard lock(mutex_);
        return last_sni_;
    }

private:
    void make_certificate() {
        key_ = EVP_EC_gen("P-256");
        cert_ = ::X509_new();
        ::X509_set_version(cert_, 2);
        ::ASN1_INTEGER_set(::X509_get_serialNumber(cert_), 1);
        ::X509_gmtime_adj(::X509_getm_notBefore(cert_), -3600);
        ::X509_gmtime_adj(::X509_getm_notAfter(cert_), 3600);
        ::X509_set_pubkey(cert_, key_);
        X509_NAME* name = ::X509_get_subject_name(cert_);
        ::X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        ::X509_set_issuer_name(cert_, name);
        X509V3_CTX ctx;
        X509V3_set_ctx_nodb(&ctx);
        ::X509V3_set_ctx(&ctx, cert_, cert_, nullptr, nullptr, 0);
        X509_EXTENSION* san = ::X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, "DNS:localhost");
        ::X509_add_ext(cert_, san, -1);
        ::X509_EXTENSION_free(san);
        ::X509_sign(cert_, key_, ::EVP_sha256());
        FILE* out = std::fopen(cert_file_.c_str(), "w");
        if (!out) throw std::runtime_error("TLS test server: certificate file");
        ::PEM_write_X509(out, cert_);
        std::fclose(out);
    }

    void serve() {
        for (;;) {
            const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) return;
            timeval tv{5, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
            SSL* ssl = ::SSL_new(context_);
            ::SSL_set_fd(ssl, fd);
            if (::SSL_accept(ssl) == 1) {
                {
                    std::lock_guard lock(mutex_);
                    const char* sni = ::SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name);
                    last_sni_ = sni ? sni : "";
                }
                if (forward_port_ != 0) forward(ssl, forward_port_);
                else answer(ssl, responder_);
            }
            ::SSL_free(ssl);
            ::close(fd);
        }
    }

    static void answer(SSL* ssl, const Responder& responder) {
        std::string head;
        char buffer[1024];
        while (head.find("\r\n\r\n") == std::string::npos) {
            const int n = ::SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::string reply = responder ? responder(head.substr(0, head.find("\r\n\r\n")))
                                            : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
        for (std::size_t sent = 0; sent < reply.size();) {
            const int n = ::SSL_write(ssl, reply.data() + sent, static_cast<int>(std::min<std::size_t>(reply.size() - sent, 1 << 20)));
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
        }
        ::SSL_shutdown(ssl);
    }

    // The request (head and Content-Length body) to the plain server, its whole answer back.
    static void forward(SSL* ssl, std::uint16_t port) {
        std::string request;
        char buffer[4096];
        std::size_t wanted = std::string::npos;
        while (wanted == std::string::npos || request.size() < wanted) {
            const int n = ::SSL_read(ssl, buffer, sizeof buffer);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
            const auto head_end = request.find("\r\n\r\n");
            if (wanted == std::string::npos && head_end != std::string::npos) {
                std::size_t length = 0;
                std::string lower = request.substr(0, head_end);
                for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (const auto at = lower.find("content-length:"); at != std::string::npos) {
                    length = std::stoul(lower.substr(at + 15));
                }
                wanted = head_end + 4 + length;
            }
        }
        const int plain = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(port);
        if (::connect(plain, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::send(plain, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            for (ssize_t n; (n = ::recv(plain, buffer, sizeof buffer, 0)) > 0;) {
                ::SSL_write(ssl, buffer, static_cast<int>(n));
            }
        }
        ::close(plain);
        ::SSL_shutdown(ssl);
    }

    std::filesystem::path cert_file_;
    Responder responder_;
    std::uint16_t forward_port_ = 0;
    EVP_PKEY* key_ = nullptr;
    X509* cert_ = nullptr;
    SSL_CTX* context_ = nullptr;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string last_sni_;
};

}  // namespace kestrune::testing

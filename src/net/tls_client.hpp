// Private to src/net: the client side of TLS that every outgoing connection shares (the HTTP
// client, the websocket client): the trusted store, and the peer checks set on each stream.
//
// A peer must present a chain the store verifies and that names the host the caller dialled;
// the host name goes out as SNI (an IP address is never sent as SNI).
#pragma once

#include "net/boost_config.hpp"

#include <filesystem>
#include <string>
#include <string_view>

#include "util/third_party_begin.hpp"
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/system/error_code.hpp>
#include "util/third_party_end.hpp"

#include "core/app_error.hpp"

namespace kestrune::net {

// The system's store (/etc/ssl/certs) when `ca_file` is empty, else the authorities of that PEM file.
Result<void> load_trust(boost::asio::ssl::context& context, const std::filesystem::path& ca_file);

// SNI, host-name (or IP) verification and verify_peer on the stream, before its handshake.
Result<void> prepare_tls(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& stream, const std::string& host,
                         bool ip_literal);

// The handshake's own words plus what certificate verification found, which is what a reader
// needs ("certificate verify failed: hostname mismatch").
std::string handshake_failure(const boost::system::error_code& ec, SSL* ssl);

// A client context with the old protocol versions off and peers verified.
Result<void> configure_client_context(boost::asio::ssl::context& context, const std::filesystem::path& ca_file);

}  // namespace kestrune::net

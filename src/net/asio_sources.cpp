// Asio's non-template code (TLS streams included), compiled once for the program (see boost_config.hpp).
#include "net/boost_config.hpp"

#include "util/third_party_begin.hpp"
#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>
#include "util/third_party_end.hpp"

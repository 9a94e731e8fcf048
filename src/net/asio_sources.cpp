// Asio's non-template code, compiled once for the program (see boost_config.hpp).
#include "net/boost_config.hpp"

#include <boost/asio/impl/src.hpp>

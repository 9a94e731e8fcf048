// The address of a shared project's room socket, and which socket addresses may carry the bearer.
//
// The gateway base address's "https://" becomes "wss://" and "http://" becomes "ws://" (other
// texts stay as they are), followed by "/v1/sync/" and the cloud project id percent-encoded as one
// segment, so an id can never reach another path. A trailing slash of the base stays.
//
// The bearer and the device header travel only over wss, or ws to a loopback host.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::sync::engine {

std::string sync_socket_url(std::string_view gateway_url, std::string_view cloud_project_id);

bool socket_may_carry_bearer(std::string_view socket_url);

}  // namespace kestrune::sync::engine

// The request headers that operations read for themselves: the write's author, the caller's
// gateway bearer token and the caller's account.
//
// A header counts only when every byte of its value is visible ASCII (0x20-0x7E) or a tab; an
// unusable header is treated as absent. None of these routines fails.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "api/request.hpp"

namespace kestrune::api {

inline constexpr std::string_view kActorHeader = "X-Kestrune-Actor";
inline constexpr std::string_view kAccountHeader = "X-Kestrune-Account";

// Who made a write, stored with every operation record and history event it produces.
struct Actor {
    std::string actor;         // "system", "user" or "agent"
    std::string actor_detail;  // free text, possibly empty
    bool operator==(const Actor&) const = default;
};

// The author of a write as every operation records it. The header alone never authenticates:
// on the MCP set (requests scoped by a project token) the kind is always "agent"; on the internal
// set a claimed "user" or "system" counts only when the request also carries the page's UI
// capability, since every agent process can read the local token. Otherwise "agent".
// X-Kestrune-Actor reads "kind[:detail]" with the kind exactly "system" or "user" (case-sensitive),
// anything else "agent"; the detail is kept unchanged whatever the kind. Absent or unusable: agent, "".
// This is the only reader of the header, so no writer can skip the rule.
Actor request_actor(const Request& request);

// "Authorization: Bearer <token>" (capital B, one blank): the rest, untrimmed; none for another
// scheme, an empty or unusable value.
std::optional<std::string> bearer_from_headers(const net::HttpHeaders& headers);

// X-Kestrune-Account: the whole value, untrimmed; none when absent or unusable.
std::optional<std::string> account_from_headers(const net::HttpHeaders& headers);

}  // namespace kestrune::api

// The author of a write that a route hands to the local-write road: the request's actor as is. The
// result views the actor's texts, so the actor must outlive the write.
#pragma once

#include "api/request_headers.hpp"
#include "sync/local_write.hpp"

namespace kestrune::api {

inline sync::WriteActor write_actor(const Actor& actor) { return sync::WriteActor{actor.actor, actor.actor_detail}; }

}  // namespace kestrune::api

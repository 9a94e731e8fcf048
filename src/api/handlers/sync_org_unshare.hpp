// DELETE /orgs/projects/:cloud_pid: archiving a project in the organisation, so that no member
// syncs it any more, and unlinking every copy linked to it on this computer.
//
// In order: the proxy context (proxy_auth.hpp); `cloud_pid` must be 1-128 bytes of ASCII letters,
// digits, "-" and "_" (else 400 "invalid project id", nothing sent); one proxied
// DELETE {gw}/v1/orgs/{org}/projects/{cloud_pid}. A gateway status outside 2xx comes back as the
// other proxied routes answer it, and nothing local changes. A 2xx must carry an object whose
// `archived` is true, else 503 "unexpected reply from the gateway" and nothing local changes.
// Once confirmed, the copies (`sync_state` rows of that cloud id, by ascending project id) are
// unlinked one after the other, each success announced as "unshared". The answer is then always
// 200 {"archived":true,"local_unlinked":…,"local_unlink_failed":…}: local failures are logged
// ("could not list linked copies after archive", "unlink after archive failed") and shown in the
// flags, never undone or retried. The database lock is held only while the copies are listed.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint unshare_org_project_endpoint();

}  // namespace kestrune::api::handlers

// POST /receipts/:id/shadow-judge (internal set, no body): the receipt's shadow packet (ticket,
// intents, commit messages, touched files with their first explaining category, non-explaining
// facts; every text scrubbed for upload, withheld paths only counted) posted to
// "{gateway}/v1/receipts/shadow-judge" with turn id "shadow-<id>-<unix ms>". Nothing is stored.
// The gateway address is checked before the database is read (503 even for an unknown id);
// 404 "receipt <id> not found", 404 "task not found: <id>". The database lock
// ("receipt_shadow::shadow_judge") is released before the gateway call. Bearer, time limit and
// answer as the evaluation route (zerk_eval.hpp).
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint shadow_judge_endpoint();

}  // namespace kestrune::api::handlers

// The assistant routes answered whole: POST /llm/spec-decompose (a feature description broken
// into proposed phases) and POST /llm/quorb-coder (one coding-helper turn). Both first run the
// session check, need a configured gateway (503 "LLM service not configured"), send one invocation
// through the bearer sequence (the stored session, else the request's bearer, else
// KESTRUNE_AUTH_TOKEN) and map its failure as `api_error_from_invoke` does. Nothing is stored.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint spec_decompose_endpoint();
Endpoint quorb_coder_turn_endpoint();

}  // namespace kestrune::api::handlers

// POST /llm/quorb-coder-stream: the coding-helper turn answered as server-sent events. Once the
// body has been read the answer is always 200 "text/event-stream": the gateway's events relayed
// with the relay's own ids (services/assistant/stream_relay.hpp), or a single "error" event when
// the session check fails or no gateway is configured ("LLM gateway is not configured"). A keep-
// alive comment goes out after the keep-alive period (KESTRUNE_SSE_KEEPALIVE_MS, 15 s) without an
// event. The page leaving abandons the gateway request.
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint quorb_coder_stream_endpoint();

}  // namespace kestrune::api::handlers

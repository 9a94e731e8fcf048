// The comment routes of a task, in both sets: GET and POST /task/:id/comments. Lists answer
// {"comments":[…]} oldest first; a create answers 201 with the stored comment.
//
// The body must not be blank (trimmed) and is at most 10000 bytes as sent; it is stored as sent.
// The page's comment is "human" only when its actor is (a user or system actor carrying the UI
// capability, request_headers.hpp), "agent" otherwise, with the actor's detail. An agent's comment
// is always "agent"; its detail is the session hint as sent (refused when it could pose as another
// author: controls, line separators, bidi marks, over 256 bytes), empty when blank, absent or made
// for a related project. The MCP routes answer a task of another project 404 "task <id> not
// found"; the internal ones an unknown task 404 "task not found: <id>".
#pragma once

#include "api/router.hpp"

namespace kestrune::api::handlers {

Endpoint list_task_comments_endpoint();
Endpoint create_task_comment_endpoint();
Endpoint list_task_comments_mcp_endpoint();
Endpoint create_task_comment_mcp_endpoint();

}  // namespace kestrune::api::handlers

// The rows the justification tests share. Ticket T (in review) has two receipts; R2 is the newest
// and judges src/a.rs, src/b.rs, src/c.rs and src/o.rs. U is another open ticket the developer
// wrote, G one an agent wrote, D a done ticket, E a ticket without receipts, Z a ticket of project
// Q. Who wrote what for T:
//   S1: a change event on src/a.rs and a rename away from src/b.rs;
//   S2: a write-ledger row on src\c.rs (backslashes) and one on src/a.rs bound by a confirmed move;
//   S3: only a work intent for T;
//   SO: an agent change on src/o.rs for U, nothing for T.
#pragma once

#include <string>

namespace kestrune::testing {

inline const std::string kJustifyProjectToken(64, 'a');

inline std::string justify_seed() {
    return R"sql(
INSERT INTO project (id, name, goal_statement, mcp_token) VALUES
    ('P', 'P', '', ')sql" + kJustifyProjectToken + R"sql('), ('Q', 'Q', '', ')sql" + std::string(64, 'b') + R"sql(');
INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);
INSERT INTO task (id, phase_id, name, status, acceptance_criteria, created_at) VALUES
    ('T', 'PH', 'mine', 'review', '- parse the input
- write the output', '2025-01-01T00:00:00.000Z'),
    ('U', 'PH', 'other', 'in_progress', '', '2025-01-01T00:00:00.000Z'),
    ('G', 'PH', 'agent made', 'in_progress', '', '2025-01-01T00:00:00.000Z'),
    ('D', 'PH', 'closed', 'done', '', '2025-01-01T00:00:00.000Z'),
    ('E', 'PH', 'empty', 'in_progress', '', '2025-01-01T00:00:00.000Z'),
    ('Z', 'QH', 'elsewhere', 'in_progress', '', '2025-01-01T00:00:00.000Z');
INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, payload, actor, created_at) VALUES
    ('d:1', 'P', 'd', 1, 'task', 'U', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z'),
    ('d:2', 'P', 'd', 2, 'task', 'G', 'create', '{}', 'agent', '2025-01-01T00:00:00.000Z'),
    ('d:3', 'Q', 'd', 3, 'task', 'Z', 'create', '{}', 'user', '2025-01-01T00:00:00.000Z');
INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,
    explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) VALUES
    ('R1', 'T', 'P', 'review', '2025-02-01T00:00:00.000Z', 'j', 'h1', '[]', '{}', '["src/a.rs"]', '[]', '[]', '{}',
     'review', '{"this_ticket":["src/a.rs"],"vcs_count":0,"other":[],"unverified":[]}'),
    ('R2', 'T', 'P', 'review', '2025-02-10T00:00:00.000Z', 'j', 'h2', '[]', '{}',
     '["src/a.rs","src/b.rs","src/c.rs","src/o.rs"]', '[{"fact":"kept","evidence":[]}]', '[]', '{}', 'review',
     '{"this_ticket":["src/a.rs","src/b.rs","src/c.rs","src/o.rs"],"vcs_count":0,"other":[],"unverified":[]}');
INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES
    ('S1', 'P', 'claude', '2025-01-02T00:00:00.000Z', '2025-02-09T00:00:00.000Z'),
    ('S2', 'P', 'claude', '2025-01-02T00:00:00.000Z', '2025-02-09T00:00:00.000Z'),
    ('S3', 'P', 'claude', '2025-01-02T00:00:00.000Z', '2025-02-09T00:00:00.000Z'),
    ('SO', 'P', 'claude', '2025-01-02T00:00:00.000Z', '2025-02-09T00:00:00.000Z'),
    ('SQ', 'Q', 'claude', '2025-01-02T00:00:00.000Z', '2025-02-09T00:00:00.000Z');
INSERT INTO change_event (project_id, session_id, timestamp, source, change_type, file_path, old_file_path,
    matched_task_id, provenance_class) VALUES
    ('P', 'S1', '2025-02-05T00:00:00.000Z', 'file_watch', 'file_modify', 'src/a.rs', NULL, 'T', 'agent'),
    ('P', 'S1', '2025-02-05T00:00:00.000Z', 'file_watch', 'file_rename', 'src/b2.rs', 'src/b.rs', 'T', 'agent'),
    ('P', 'SO', '2025-02-05T00:00:00.000Z', 'file_watch', 'file_modify', 'src/o.rs', NULL, 'U', 'agent');
INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts, bound_by_confirmation) VALUES
    ('w1', 'P', 'S2', 'T', 'Edit', 'src\c.rs', 'file', '2025-02-06T00:00:00.000Z', NULL),
    ('w2', 'P', 'S2', 'T', 'Edit', 'src/a.rs', 'file', '2025-02-06T00:00:00.000Z', 1);
INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES
    ('i1', 'P', 'T', 'S3', 'parse', 'declare_intent', '2025-02-01T00:00:00.000Z');
)sql";
}

}  // namespace kestrune::testing

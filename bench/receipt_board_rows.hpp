// The receipts of a large project as the board benchmarks read them: one project P, tickets in
// review with several receipt versions each, the newest judged in several ways and some ruled.
#pragma once

#include <cstdint>
#include <string>

#include <fmt/format.h>

namespace kestrune::bench {

// Ticket t<i> in review with versions r<i>_1 … r<i>_<versions> (the last is the newest); the newest is
// answered for i % 4 == 0, pending for 1, refused for 2 and unjudged for 3; every fifth newest
// receipt has a verdict.
inline std::string receipt_board_rows(std::int64_t tickets, std::int64_t versions) {
    return fmt::format(
        "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO task (id, phase_id, name, status, created_at) SELECT 't' || i, 'PH', 'Ticket ' || i, 'review', "
        "'2026-03-01T09:00:00.000Z' FROM k;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}), "
        "v(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM v WHERE n < {1}) "
        "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
        "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
        "SELECT printf('r%d_%d', i, n), 't' || i, 'P', 'review', printf('2026-03-02T1%d:%02d:00.000Z', n, i % 60), "
        "'deterministic-v1', printf('h%d_%d', i, n), printf('[\"src/t%d/a.rs\",\"docs/t%d.md\"]', i, i), '[]', "
        "printf('[\"src/t%d/a.rs\"]', i), '[]', '[]', "
        "'{{\"sessions\":1,\"touches\":0,\"change_events\":2,\"commits\":0,\"claims\":false}}', "
        "CASE WHEN i % 2 = 0 THEN 'review' ELSE 'clean' END, "
        "printf('{{\"this_ticket\":[\"src/t%d/a.rs\",\"docs/t%d.md\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}}', i, i) "
        "FROM k, v;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_zerk_check (receipt_id, verdict, p_off_plan, files_json, error, checked_at) "
        "SELECT printf('r%d_{1}', i), CASE WHEN i % 4 = 0 THEN 'off_plan' END, 0.6, "
        "printf('{{\"src/t%d/a.rs\":0.7,\"docs/t%d.md\":0.1}}', i, i), CASE WHEN i % 4 = 2 THEN 'HTTP_502' END, "
        "CASE WHEN i % 4 = 1 THEN NULL ELSE '2026-03-02T16:00:00.000Z' END FROM k WHERE i % 4 <> 3;"
        "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < {0}) "
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) "
        "SELECT 'v' || i, printf('r%d_{1}', i), 'on_plan', '2026-03-02T17:00:00.000Z' FROM k WHERE i % 5 = 0;",
        tickets, versions);
}

}  // namespace kestrune::bench

# Sourced by the bench scripts that need a big plan (after isolated_program.sh): one project "P" of
# TASKS tasks in phases of `plan_tasks_per_phase`, every record in the search index as the API's
# writes leave it, and a write ledger of LEDGER rows made while the tasks were the active ticket.
# Made while the program is down, so the project is not yet marked as back-filled: the next start's
# spec back-fill goes through all of it.
#
#   seed_big_plan TASKS LEDGER    make_main_db, then the rows above, the manifest removed

plan_tasks_per_phase=1000

seed_big_plan() {
    local tasks=$1 ledger=$2
    local phases=$(( (tasks + plan_tasks_per_phase - 1) / plan_tasks_per_phase ))
    make_main_db
    rm -f "$HOME/.kestrune/manifest.json"
    sqlite3 "$db" <<EOF
BEGIN;
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Bench', 'a big plan');
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < $phases - 1)
INSERT INTO phase (id, project_id, name, phase_order, description)
SELECT printf('%032x', 1048576 + v), 'P', 'Phase ' || v, v, 'the phase''s words ' || v FROM k;
WITH RECURSIVE k(v) AS (SELECT 0 UNION ALL SELECT v + 1 FROM k WHERE v < $tasks - 1)
INSERT INTO task (id, phase_id, name, status, spec, acceptance_criteria, task_order)
SELECT printf('%032x', 268435456 + (v / $plan_tasks_per_phase) * 100000 + v % $plan_tasks_per_phase), printf('%032x', 1048576 + v / $plan_tasks_per_phase),
       'Task ' || v, 'pending', 'Implement the ' || v || ' part of word' || (v % 997) || ' and word' || (v % 311),
       'It works for case ' || v, v % $plan_tasks_per_phase + 1 FROM k;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $ledger)
INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, task_id_at_call)
SELECT lower(hex(randomblob(16))), 'P', 'session-' || (i % 20), 'Edit', 'src/mod' || (i % 40) || '/file' || (i % 2000) || '.ts',
       printf('%040x', i), 'file', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-' || i || ' seconds'),
       printf('%032x', 268435456 + (((i - 1) * $tasks / $ledger) / $plan_tasks_per_phase) * 100000 + ((i - 1) * $tasks / $ledger) % $plan_tasks_per_phase)
FROM n;
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'project', id, name, description || ' ' || goal_statement || ' ' || tech_stack || ' ' || constraints || ' ' || non_goals FROM project;
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'phase', id, name, description || ' ' || acceptance_criteria || ' ' || boundary || ' ' || deliverables || ' ' || dependencies FROM phase;
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'task', id, name, spec || ' ' || constraints || ' ' || acceptance_criteria || ' ' || context_dependencies FROM task;
COMMIT;
ANALYZE;
EOF
}

// Base batch of the main database. Table texts are kept one per constant, in batch order, and
// joined once; see the header for why the spacing inside CHECK lists must stay exactly as written.
#include "db/schema/main_base_schema.hpp"

#include <array>
#include <string>
#include <variant>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {

// The foreign keys form a ring: project points to its active task, a task to its phase, a phase to
// its project. SQLite accepts a reference to a table that does not exist yet, so `project` can be
// created first, but a new row needs a NULL `active_task_id` until its phase and task are stored.
// The id default gives 32 lowercase hex digits from 16 random bytes. The time default gives
// fixed-width UTC text with milliseconds, so comparing the strings compares the times. Both apply
// only when the insert omits the column.
constexpr std::string_view kProject = R"(CREATE TABLE IF NOT EXISTS project (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    name TEXT NOT NULL,
    description TEXT NOT NULL DEFAULT '',
    goal_statement TEXT NOT NULL,
    tech_stack TEXT NOT NULL DEFAULT '{}',
    constraints TEXT NOT NULL DEFAULT '[]',
    non_goals TEXT NOT NULL DEFAULT '[]',
    agent_adapter_id TEXT NOT NULL DEFAULT 'generic-mcp',
    active_task_id TEXT REFERENCES task(id) ON DELETE SET NULL,
    report_hook_enabled INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// Deleting a project removes its phases, and through them their tasks, comments and reports; this
// needs foreign keys switched on for the connection. `phase_order` is not unique, so two phases of
// a project may share a position and a reader that needs a fixed order has to break the tie.
// `updated_at` gets its default on insert only, so an UPDATE must set it. `path_globs` is not in
// this text: a column step adds it, on a new database too.
constexpr std::string_view kPhase = R"(CREATE TABLE IF NOT EXISTS phase (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    phase_order INTEGER NOT NULL,
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'active', 'complete', 'skipped')),
    description TEXT NOT NULL DEFAULT '',
    acceptance_criteria TEXT NOT NULL DEFAULT '',
    boundary TEXT NOT NULL DEFAULT '',
    deliverables TEXT NOT NULL DEFAULT '[]',
    dependencies TEXT NOT NULL DEFAULT '[]',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The legacy task rebuild looks for 'backlog' and 'review' and for the absence of 'complete'.
constexpr std::string_view kTask = R"(CREATE TABLE IF NOT EXISTS task (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    phase_id TEXT NOT NULL REFERENCES phase(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    status TEXT NOT NULL DEFAULT 'backlog' CHECK (status IN ('backlog', 'pending', 'in_progress', 'review', 'done')),
    spec TEXT NOT NULL DEFAULT '',
    constraints TEXT NOT NULL DEFAULT '[]',
    acceptance_criteria TEXT NOT NULL DEFAULT '',
    context_dependencies TEXT NOT NULL DEFAULT '[]',
    task_order INTEGER NOT NULL DEFAULT 0,
    assignee_user_id TEXT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The index leads with `task_id`, so the cascade from a deleted task finds its comments without a
// scan, and its second column returns one task's comments already in time order.
constexpr std::string_view kTaskComment = R"(CREATE TABLE IF NOT EXISTS task_comment (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    author_kind TEXT NOT NULL CHECK (author_kind IN ('agent','human')),
    author_detail TEXT NOT NULL DEFAULT '',
    body TEXT NOT NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_task_comment_task ON task_comment(task_id, created_at);
)";

// A decision outlives its task, since deleting the task only clears `task_id`, but goes with its
// project. `made_by` takes 'user' or 'agent', whereas `task_comment.author_kind` takes 'agent' or
// 'human', so a value cannot be carried from one to the other unchanged. No constraint ties
// `agent_name` to `made_by`. The `forbids` column comes from a later column step.
constexpr std::string_view kDecisionLog = R"(CREATE TABLE IF NOT EXISTS decision_log (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    task_id TEXT REFERENCES task(id) ON DELETE SET NULL,
    decision TEXT NOT NULL,
    rationale TEXT NOT NULL DEFAULT '',
    alternatives_considered TEXT NOT NULL DEFAULT '',
    made_by TEXT NOT NULL CHECK (made_by IN ('user', 'agent')),
    agent_name TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// Deleting the linked phase or task clears the link and keeps the node. Deleting the node takes
// its edges and file mappings with it, while change events that matched it stay with
// `matched_node_id` set to NULL.
constexpr std::string_view kContextNode = R"(CREATE TABLE IF NOT EXISTS context_node (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    type TEXT NOT NULL CHECK (type IN ('rule', 'spec', 'standard')),
    scope_level TEXT NOT NULL CHECK (scope_level IN ('project', 'domain', 'feature')),
    scope_name TEXT NOT NULL DEFAULT '',
    content TEXT NOT NULL,
    active INTEGER NOT NULL DEFAULT 1,
    phase_id TEXT REFERENCES phase(id) ON DELETE SET NULL,
    task_id TEXT REFERENCES task(id) ON DELETE SET NULL,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The origin rebuild looks for "origin TEXT" and 'related_to'.
constexpr std::string_view kContextEdge = R"(CREATE TABLE IF NOT EXISTS context_edge (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    source_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    relationship TEXT NOT NULL CHECK (relationship IN ('depends_on', 'conflicts_with', 'supersedes', 'related_to')),
    origin TEXT NOT NULL DEFAULT 'manual' CHECK (origin IN ('manual', 'auto', 'quorbcoder')),
    confidence REAL CHECK (confidence IS NULL OR (confidence >= 0.0 AND confidence <= 1.0)),
    last_verified_at TEXT,
    signals_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE(source_node_id, target_node_id, relationship)
);
)";

constexpr std::string_view kFileMapping = R"(CREATE TABLE IF NOT EXISTS file_mapping (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    glob_pattern TEXT NOT NULL,
    context_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE(project_id, glob_pattern, context_node_id)
);
)";

// `action` carries no CHECK: the hook-action rebuild fires on "action IN ('allow', 'warn', 'block')".
constexpr std::string_view kHook = R"(CREATE TABLE IF NOT EXISTS hook (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    name TEXT NOT NULL,
    trigger_event TEXT NOT NULL,
    tool_filter TEXT,
    action TEXT NOT NULL DEFAULT 'warn',
    drift_threshold TEXT NOT NULL DEFAULT 'medium' CHECK (drift_threshold IN ('low', 'medium', 'high')),
    fail_mode TEXT NOT NULL DEFAULT 'open' CHECK (fail_mode IN ('open', 'closed')),
    priority INTEGER NOT NULL DEFAULT 0,
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// A NULL `project_id` marks an entry that belongs to no project. SQLite treats NULLs in a unique
// index as different from each other, so `idx_taxonomy_unique` puts '__global__' in their place: a
// second entry with no project and the same canonical and synonym is then refused, where a plain
// index on the column would accept it.
constexpr std::string_view kTaxonomyEntry = R"(CREATE TABLE IF NOT EXISTS taxonomy_entry (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT REFERENCES project(id) ON DELETE CASCADE,
    canonical TEXT NOT NULL,
    synonym TEXT NOT NULL,
    domain TEXT,
    source TEXT NOT NULL DEFAULT 'system' CHECK (source IN ('system', 'user', 'inferred')),
    active INTEGER NOT NULL DEFAULT 1,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// An event is kept when the node, task or mapping it matched is deleted; those links just become
// NULL. `ingested_node_id`, `session_id` and `sync_batch_id` have no foreign key, so a reader must
// allow for an id whose row is gone. Confidence includes both ends of its range, 0.0 and 1.0. An
// insert that gives no verdict starts as 'pending' in both `classification` and `user_action`,
// which are set independently.
constexpr std::string_view kChangeEvent = R"(CREATE TABLE IF NOT EXISTS change_event (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    session_id TEXT,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    source TEXT NOT NULL CHECK (source IN ('file_watch', 'git_commit', 'manual_sync')),
    git_commit_hash TEXT,
    git_author TEXT,
    change_type TEXT NOT NULL CHECK (change_type IN (
        'file_add', 'file_modify', 'file_delete', 'file_rename',
        'symbol_add', 'symbol_remove', 'symbol_modify',
        'dependency_add', 'dependency_remove'
    )),
    file_path TEXT NOT NULL,
    old_file_path TEXT,
    diff_summary TEXT,
    diff_stat TEXT,
    classification TEXT NOT NULL DEFAULT 'pending' CHECK (classification IN ('pending', 'expected', 'growth', 'drift', 'unknown')),
    classification_confidence REAL NOT NULL DEFAULT 0.0 CHECK (classification_confidence >= 0.0 AND classification_confidence <= 1.0),
    classification_reasons TEXT NOT NULL DEFAULT '[]',
    matched_node_id TEXT REFERENCES context_node(id) ON DELETE SET NULL,
    matched_task_id TEXT REFERENCES task(id) ON DELETE SET NULL,
    matched_file_mapping_id TEXT REFERENCES file_mapping(id) ON DELETE SET NULL,
    user_action TEXT NOT NULL DEFAULT 'pending' CHECK (user_action IN ('pending', 'accepted', 'dismissed', 'flagged')),
    suggested_placement TEXT,
    ingested_node_id TEXT,
    sync_batch_id TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    reviewed_at TEXT
);
)";

// Nothing here is unique apart from the id, so a project may have several rows, even for one path.
// The two `last_observed` columns also have a column step, because IF NOT EXISTS leaves an
// existing table as it is: adding a column to this text alone reaches new databases only.
constexpr std::string_view kRepoConnection = R"(CREATE TABLE IF NOT EXISTS repo_connection (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    path TEXT NOT NULL,
    last_scanned_at TEXT,
    scan_status TEXT NOT NULL DEFAULT 'idle' CHECK (scan_status IN ('idle', 'scanning', 'reviewing', 'complete')),
    last_observed_head TEXT,
    last_observed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The primary key allows one row per project and path, so a writer that records a file again has
// to update or replace its row. Paths compare byte by byte: 'A.txt' and 'a.txt' are two rows.
// `content_hash` may be NULL, so a comparison cannot rely on it being there.
constexpr std::string_view kFsSnapshot = R"(CREATE TABLE IF NOT EXISTS fs_snapshot (
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    relative_path TEXT NOT NULL,
    size INTEGER NOT NULL,
    mtime_ms INTEGER NOT NULL,
    content_hash TEXT,
    observed_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (project_id, relative_path)
);
CREATE INDEX IF NOT EXISTS idx_fs_snapshot_project ON fs_snapshot(project_id);
)";

// The three ingestion rebuilds look for "'schema', 'structure', 'environment', 'route'",
// "'route', 'ci'" and "'relationship'" in these category lists.
constexpr std::string_view kIngestionItem = R"(CREATE TABLE IF NOT EXISTS ingestion_item (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    pass INTEGER NOT NULL CHECK (pass IN (1, 2)),
    category TEXT NOT NULL CHECK (category IN ('tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point', 'orphaned', 'schema', 'structure', 'environment', 'route', 'ci', 'relationship')),
    source_path TEXT NOT NULL,
    title TEXT NOT NULL,
    content TEXT NOT NULL DEFAULT '{}',
    confidence REAL NOT NULL DEFAULT 1.0 CHECK (confidence >= 0.0 AND confidence <= 1.0),
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending', 'accepted', 'rejected', 'edited')),
    change_type TEXT NOT NULL DEFAULT 'new' CHECK (change_type IN ('new', 'unchanged', 'updated', 'orphaned')),
    scope_level TEXT NOT NULL DEFAULT 'project',
    scope_name TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The category list is that of `ingestion_item` without 'orphaned'. A new category that both
// tables should take must be added to both lists, and existing databases need a table rebuild,
// since IF NOT EXISTS does not change a CHECK already stored. `processed_at` has no default and
// stays NULL until a writer sets it.
constexpr std::string_view kIngestionGap = R"(CREATE TABLE IF NOT EXISTS ingestion_gap (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    scan_id TEXT NOT NULL,
    category TEXT NOT NULL CHECK (category IN ('tech_stack', 'doc', 'architecture', 'spec', 'file_mapping', 'config', 'entry_point', 'schema', 'structure', 'environment', 'route', 'ci', 'relationship')),
    description TEXT NOT NULL,
    suggested_sources TEXT NOT NULL DEFAULT '[]',
    selected INTEGER NOT NULL DEFAULT 0,
    processed_at TEXT,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
)";

// The search entries are rows of their own table, found by (type, id) through its index; the
// full-text index holds only their tokens, kept in step by the entry table's triggers.
constexpr std::string_view kSpecsEntry = R"(CREATE TABLE IF NOT EXISTS specs_entry (
    id INTEGER PRIMARY KEY,
    entity_type TEXT,
    entity_id TEXT,
    name TEXT,
    content TEXT
);
CREATE INDEX IF NOT EXISTS idx_specs_entry_entity ON specs_entry(entity_type, entity_id);
)";

// The tokenizer upgrade looks for "porter" in this text, the entry-table step for "content_rowid".
constexpr std::string_view kSpecsFtsText = R"(CREATE VIRTUAL TABLE IF NOT EXISTS specs_fts USING fts5(
    entity_type,
    entity_id,
    name,
    content,
    content = 'specs_entry',
    content_rowid = 'id',
    tokenize = 'porter unicode61'
);
)";

// The normalised mapping index is not here: `ensure_file_mapping_normalized_index` replaces it only
// when its stored text differs, since its expression must be the one the mapping lookups spell out.
constexpr std::string_view kCoreIndexes = R"(CREATE INDEX IF NOT EXISTS idx_phase_project ON phase(project_id);
CREATE INDEX IF NOT EXISTS idx_phase_order ON phase(project_id, phase_order);
CREATE INDEX IF NOT EXISTS idx_decision_project ON decision_log(project_id);
CREATE INDEX IF NOT EXISTS idx_decision_task ON decision_log(task_id);
CREATE INDEX IF NOT EXISTS idx_hook_project ON hook(project_id);
CREATE INDEX IF NOT EXISTS idx_context_node_project ON context_node(project_id);
CREATE INDEX IF NOT EXISTS idx_context_node_scope ON context_node(project_id, scope_level, scope_name);
CREATE INDEX IF NOT EXISTS idx_context_edge_source ON context_edge(source_node_id);
CREATE INDEX IF NOT EXISTS idx_context_edge_target ON context_edge(target_node_id);
CREATE INDEX IF NOT EXISTS idx_file_mapping_project ON file_mapping(project_id);
CREATE UNIQUE INDEX IF NOT EXISTS idx_taxonomy_unique ON taxonomy_entry(COALESCE(project_id, '__global__'), canonical, synonym);
CREATE INDEX IF NOT EXISTS idx_taxonomy_synonym ON taxonomy_entry(synonym);
CREATE INDEX IF NOT EXISTS idx_taxonomy_canonical ON taxonomy_entry(canonical);
CREATE INDEX IF NOT EXISTS idx_taxonomy_project ON taxonomy_entry(project_id);
CREATE INDEX IF NOT EXISTS idx_change_event_project ON change_event(project_id);
CREATE INDEX IF NOT EXISTS idx_change_event_session ON change_event(session_id);
CREATE INDEX IF NOT EXISTS idx_change_event_classification ON change_event(project_id, classification);
CREATE INDEX IF NOT EXISTS idx_change_event_user_action ON change_event(project_id, user_action);
CREATE INDEX IF NOT EXISTS idx_change_event_batch ON change_event(sync_batch_id);
CREATE INDEX IF NOT EXISTS idx_change_event_file ON change_event(project_id, file_path);
CREATE INDEX IF NOT EXISTS idx_change_event_timestamp ON change_event(timestamp);
CREATE INDEX IF NOT EXISTS idx_ingestion_item_project ON ingestion_item(project_id);
CREATE INDEX IF NOT EXISTS idx_ingestion_item_scan ON ingestion_item(scan_id);
CREATE INDEX IF NOT EXISTS idx_ingestion_item_status ON ingestion_item(scan_id, status);
CREATE INDEX IF NOT EXISTS idx_ingestion_gap_scan ON ingestion_gap(scan_id);
)";

// `kind` has no CHECK, so a new kind needs no table rebuild. Edges refer to nodes by id with a
// cascade at both ends: replacing a node by delete and insert loses its edges, while updating the
// row in place keeps them.
constexpr std::string_view kTopologyNode = R"(CREATE TABLE IF NOT EXISTS topology_node (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    kind TEXT NOT NULL,
    name TEXT NOT NULL,
    qualifier TEXT,
    source_file TEXT,
    source_line INTEGER,
    attrs_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE (project_id, kind, name, qualifier)
);
CREATE INDEX IF NOT EXISTS idx_topology_node_project ON topology_node(project_id);
CREATE INDEX IF NOT EXISTS idx_topology_node_kind ON topology_node(project_id, kind);
CREATE INDEX IF NOT EXISTS idx_topology_node_file ON topology_node(project_id, source_file);
)";

// The extractor is part of the unique key, so two extractors that find the same relation between
// the same two nodes store two rows. The edges of one extractor can thus be deleted, through the
// index on project and extractor, without losing what another one found.
constexpr std::string_view kTopologyEdge = R"(CREATE TABLE IF NOT EXISTS topology_edge (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    source_id TEXT NOT NULL REFERENCES topology_node(id) ON DELETE CASCADE,
    target_id TEXT NOT NULL REFERENCES topology_node(id) ON DELETE CASCADE,
    relation TEXT NOT NULL,
    extractor TEXT NOT NULL,
    source_file TEXT,
    source_line INTEGER,
    attrs_json TEXT NOT NULL DEFAULT '{}',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    UNIQUE (project_id, source_id, target_id, relation, extractor)
);
CREATE INDEX IF NOT EXISTS idx_topology_edge_project ON topology_edge(project_id);
CREATE INDEX IF NOT EXISTS idx_topology_edge_source ON topology_edge(source_id);
CREATE INDEX IF NOT EXISTS idx_topology_edge_target ON topology_edge(target_id);
CREATE INDEX IF NOT EXISTS idx_topology_edge_extractor ON topology_edge(project_id, extractor);
)";

// `started_at` has no default, so the writer must supply it, and `finished_at` stays NULL until it
// is set. Nodes and edges hold no reference to a run, so deleting a run leaves them in place. The
// descending index gives a project's latest runs first.
constexpr std::string_view kTopologyExtractionRun = R"(CREATE TABLE IF NOT EXISTS topology_extraction_run (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    started_at TEXT NOT NULL,
    finished_at TEXT,
    trigger TEXT NOT NULL,
    files_processed INTEGER NOT NULL DEFAULT 0,
    nodes_upserted INTEGER NOT NULL DEFAULT 0,
    edges_upserted INTEGER NOT NULL DEFAULT 0,
    nodes_deleted INTEGER NOT NULL DEFAULT 0,
    edges_deleted INTEGER NOT NULL DEFAULT 0,
    errors_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_topology_extraction_run_project ON topology_extraction_run(project_id, started_at DESC);
)";

// `prior_edge_id` becomes NULL when the edge it names is deleted, so the record of a removal
// survives the removal itself; deleting either node does delete the record. `derive_run_id` has no
// foreign key, so events also outlive their run. `relationship` is unchecked here, but
// `context_edge` accepts only its four values, so another value would fail when copied there.
// `user_action` uses 'rejected' where `change_event` has 'dismissed' and 'flagged'.
constexpr std::string_view kEdgeChangeEvent = R"(CREATE TABLE IF NOT EXISTS edge_change_event (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    derive_run_id TEXT NOT NULL,
    source_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    target_node_id TEXT NOT NULL REFERENCES context_node(id) ON DELETE CASCADE,
    relationship TEXT NOT NULL,
    action TEXT NOT NULL CHECK (action IN ('add', 'remove')),
    confidence REAL,
    signals_json TEXT NOT NULL DEFAULT '{}',
    prior_edge_id TEXT REFERENCES context_edge(id) ON DELETE SET NULL,
    timestamp TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    user_action TEXT NOT NULL DEFAULT 'pending' CHECK (user_action IN ('pending', 'accepted', 'rejected')),
    reviewed_at TEXT,
    reviewer TEXT
);
CREATE INDEX IF NOT EXISTS idx_edge_change_event_pending ON edge_change_event(project_id, user_action);
)";

// The row can be inserted at the start of a run with just a project and a trigger: the counts
// begin at 0, `started_at` is filled in, and `completed_at` stays NULL until it is set.
constexpr std::string_view kEdgeDeriveRun = R"(CREATE TABLE IF NOT EXISTS edge_derive_run (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    trigger TEXT NOT NULL,
    started_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    completed_at TEXT,
    edges_added INTEGER NOT NULL DEFAULT 0,
    edges_refreshed INTEGER NOT NULL DEFAULT 0,
    removals_proposed INTEGER NOT NULL DEFAULT 0,
    candidates_below_threshold INTEGER NOT NULL DEFAULT 0,
    signal_stats_json TEXT NOT NULL DEFAULT '{}',
    errors_json TEXT NOT NULL DEFAULT '[]'
);
CREATE INDEX IF NOT EXISTS idx_edge_derive_run_project ON edge_derive_run(project_id, started_at);
)";

// A task may have several reports, and the index returns the newest first. The CHECK on `answer`
// is case-sensitive, so 'yes' is refused. Apart from `edge_cases`, each text section must be
// given, though an empty string passes.
constexpr std::string_view kTaskReport = R"(CREATE TABLE IF NOT EXISTS task_report (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    task_id TEXT NOT NULL REFERENCES task(id) ON DELETE CASCADE,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    agent_session_hint TEXT NULL,
    definitions TEXT NOT NULL,
    premises TEXT NOT NULL,
    analysis TEXT NOT NULL,
    edge_cases TEXT NULL,
    counterexample TEXT NOT NULL,
    formal_conclusion TEXT NOT NULL,
    answer TEXT NOT NULL CHECK (answer IN ('YES','NO','PARTIAL'))
);
CREATE INDEX IF NOT EXISTS task_report_task_id_idx ON task_report(task_id, created_at DESC);
)";

// Rows with a NULL seq form the outbox; the six last columns are the sealing columns.
constexpr std::string_view kSyncOp = R"(CREATE TABLE IF NOT EXISTS sync_op (
    op_id TEXT PRIMARY KEY,
    project_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    counter INTEGER NOT NULL,
    seq INTEGER,
    kind TEXT NOT NULL CHECK (kind IN ('create','update','delete','domain')),
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    payload TEXT NOT NULL DEFAULT '{}',
    actor TEXT NOT NULL CHECK (actor IN ('user','agent','system')),
    actor_detail TEXT NOT NULL DEFAULT '',
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    dek_v INTEGER,
    nonce TEXT,
    prev_hash TEXT,
    op_hash TEXT,
    sig TEXT,
    verified_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_sync_op_project_seq ON sync_op(project_id, seq);
CREATE INDEX IF NOT EXISTS idx_sync_op_outbox ON sync_op(project_id, counter) WHERE seq IS NULL;
CREATE INDEX IF NOT EXISTS idx_sync_op_entity_create ON sync_op(project_id, entity, entity_id) WHERE kind = 'create';
)";

// Holds one head per project and device, so moving the head replaces the row. Like the other
// `sync_` tables in this file it has no foreign key to `project`: deleting a project leaves its
// rows here until something deletes them explicitly.
constexpr std::string_view kSyncChainHeadText = R"(CREATE TABLE IF NOT EXISTS sync_chain_head (
    project_id TEXT NOT NULL,
    device_id TEXT NOT NULL,
    op_hash TEXT NOT NULL,
    seq INTEGER,
    verified_at TEXT NOT NULL,
    PRIMARY KEY (project_id, device_id)
);
)";

// The primary key allows one row per local project, but `cloud_project_id` is not unique, so a
// lookup by cloud id may return more than one. `last_seq` starts at 0 and `status` at 'offline'.
// `local_path` and `room_epoch` are also added by column steps, and their types and defaults must
// agree with those steps.
constexpr std::string_view kSyncState = R"(CREATE TABLE IF NOT EXISTS sync_state (
    project_id TEXT PRIMARY KEY,
    cloud_project_id TEXT NOT NULL,
    org_id TEXT NOT NULL,
    last_seq INTEGER NOT NULL DEFAULT 0,
    role_cache TEXT NOT NULL DEFAULT 'editor' CHECK (role_cache IN ('viewer','editor','maintainer')),
    status TEXT NOT NULL DEFAULT 'offline' CHECK (status IN ('connected','syncing','offline','update_required','revoked')),
    updated_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    local_path TEXT,
    room_epoch INTEGER NOT NULL DEFAULT 0
);
)";

// `op_id` has no foreign key to `sync_op`, so a conflict remains readable after its operation is
// deleted. `field` and both values may be NULL, so a reader has to handle a conflict that names no
// single field.
constexpr std::string_view kSyncConflict = R"(CREATE TABLE IF NOT EXISTS sync_conflict (
    id TEXT PRIMARY KEY DEFAULT (lower(hex(randomblob(16)))),
    project_id TEXT NOT NULL,
    op_id TEXT NOT NULL,
    kind TEXT NOT NULL CHECK (kind IN ('field','delete','rejected','integrity')),
    entity TEXT NOT NULL,
    entity_id TEXT NOT NULL,
    field TEXT,
    losing_value TEXT,
    winning_value TEXT,
    losing_actor TEXT NOT NULL DEFAULT '',
    winning_actor TEXT NOT NULL DEFAULT '',
    status TEXT NOT NULL DEFAULT 'pending' CHECK (status IN ('pending','resolved')),
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))
);
CREATE INDEX IF NOT EXISTS idx_sync_conflict_pending ON sync_conflict(project_id, status);
)";

// The row belongs to no project, so the counter is shared by whatever projects use the device.
// `signing_pubkey` is NULL until a key is stored.
constexpr std::string_view kDevice = R"(CREATE TABLE IF NOT EXISTS device (
    device_id TEXT PRIMARY KEY,
    counter INTEGER NOT NULL DEFAULT 0,
    created_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    signing_pubkey TEXT
);
)";

// A constant takes effect only when it is listed here. `kCoreIndexes` must follow the tables it
// names, since CREATE INDEX fails on a missing table; the other indexes sit in the same text as
// their table, right after it. The array takes its length from the list, so a new piece needs no
// count changed.
constexpr std::array kBasePieces = {
    kProject, kPhase, kTask, kTaskComment, kDecisionLog, kContextNode, kContextEdge, kFileMapping,
    kHook, kTaxonomyEntry, kChangeEvent, kRepoConnection, kFsSnapshot, kIngestionItem, kIngestionGap,
    kSpecsEntry, kSpecsFtsText, kCoreIndexes, kTopologyNode, kTopologyEdge, kTopologyExtractionRun, kEdgeChangeEvent,
    kEdgeDeriveRun, kTaskReport, kSyncOp, kSyncChainHeadText, kSyncState, kSyncConflict, kDevice,
};

// A deleted row's entry goes by its (type, id) through the entry table's index; the entry's own
// trigger removes its tokens with the values it held, so nothing reads the full-text index. A
// match on the id's tokens per deleted row cost a phase of 1,000 tasks most of its delete.
struct FtsDeleteTrigger {
    // Must equal the trigger name inside `statement`. It is used to look up and drop the stored
    // trigger; with a different name the lookup finds nothing, and IF NOT EXISTS then quietly
    // leaves an outdated body in place.
    std::string_view name;
    // Must begin exactly with `CREATE TRIGGER IF NOT EXISTS `, because that many characters are
    // cut off for the comparison. It has no closing semicolon, because SQLite stores the text
    // without one; the semicolon is added when the statement is run.
    std::string_view statement;
};

// Rows removed by a foreign key cascade fire these triggers too, so deleting a project also clears
// the entries of its phases, tasks and context nodes. The `entity_type` literals must match what
// the writers of `specs_entry` store, or the entry stays behind. Any change to a body, even in its
// spacing, makes the stored text differ and the trigger is replaced on the next run.
constexpr std::array kFtsDeleteTriggers = {
    FtsDeleteTrigger{"trg_project_fts_delete", R"(CREATE TRIGGER IF NOT EXISTS trg_project_fts_delete BEFORE DELETE ON project BEGIN
    DELETE FROM specs_entry WHERE entity_type = 'project' AND entity_id = OLD.id;
END)"},
    FtsDeleteTrigger{"trg_phase_fts_delete", R"(CREATE TRIGGER IF NOT EXISTS trg_phase_fts_delete BEFORE DELETE ON phase BEGIN
    DELETE FROM specs_entry WHERE entity_type = 'phase' AND entity_id = OLD.id;
END)"},
    FtsDeleteTrigger{"trg_task_fts_delete", R"(CREATE TRIGGER IF NOT EXISTS trg_task_fts_delete BEFORE DELETE ON task BEGIN
    DELETE FROM specs_entry WHERE entity_type = 'task' AND entity_id = OLD.id;
END)"},
    FtsDeleteTrigger{"trg_context_node_fts_delete", R"(CREATE TRIGGER IF NOT EXISTS trg_context_node_fts_delete BEFORE DELETE ON context_node BEGIN
    DELETE FROM specs_entry WHERE entity_type = 'context_node' AND entity_id = OLD.id;
END)"},
};

}  // namespace

// The header's `extern` declaration gives this constant external linkage; a namespace-level
// `const` without it would be local to this source file. It views the same literal as the base
// batch, so the column step and the batch cannot drift apart.
const std::string_view kCreateSyncChainHead = kSyncChainHeadText;
// The same text as in the base batch, so an index made anew by a later step has the same columns
// and tokenizer as one in a new database.
const std::string_view kCreateSpecsFts = kSpecsFtsText;

namespace {

constexpr std::string_view kFileMappingNormalizedIndex =
    "CREATE INDEX idx_file_mapping_normalized ON file_mapping(project_id, LOWER(TRIM(REPLACE(glob_pattern, '\\', "
    "'/'))))";

}  // namespace

// Compares the stored statement with the constant byte for byte and rebuilds the index on any
// difference. `file_mapping` must already exist, so this has to run after the base batch.
Result<void> ensure_file_mapping_normalized_index(Connection& conn) {
    auto stored =
        conn.query_value("SELECT sql FROM sqlite_schema WHERE type = 'index' AND name = 'idx_file_mapping_normalized'");
    // A failed read is returned before anything is written, and is kept apart from a successful
    // read that found no index.
    if (!stored) return fail(stored.error());
    if (*stored) {
        // The first dereference opens the result and the second the optional value. A value that
        // is not text gives a null pointer here and leads to a rebuild.
        const auto* text = std::get_if<std::string>(&**stored);
        if (text && *text == kFileMappingNormalizedIndex) return {};
    }
    // IF EXISTS lets one batch serve both cases, a missing index and an outdated one. The drop
    // must come first, because the CREATE has no IF NOT EXISTS and would fail on the old name.
    return conn.execute_batch("DROP INDEX IF EXISTS idx_file_mapping_normalized;\n" +
                              std::string(kFileMappingNormalizedIndex) + ";");
}

// The returned view stays valid until the program's static objects are destroyed, since it points
// into a static string that does not change after the first call. C++ makes that first
// initialisation safe between threads.
std::string_view main_base_batch() {
    static const std::string batch = [] {
        std::string joined;
        // No separator is added, so each piece has to end with its own semicolon; without one, its
        // last statement would run into the next piece.
        for (std::string_view piece : kBasePieces) joined += piece;
        return joined;
    }();
    return batch;
}

// Handles each trigger on its own: unchanged text is skipped, outdated text is dropped and created
// again, and a missing trigger is created. The tables the triggers sit on must exist by then. The
// first error ends the loop, and a later run skips the triggers that are already current.
Result<void> ensure_fts_delete_triggers(Connection& conn) {
    // Its length decides where each statement is cut, so it has to match the opening of the
    // trigger texts, including the final space.
    constexpr std::string_view kCreatePrefix = "CREATE TRIGGER IF NOT EXISTS ";
    for (const auto& trigger : kFtsDeleteTriggers) {
        auto stored = conn.query_value("SELECT sql FROM sqlite_schema WHERE type = 'trigger' AND name = ?1", trigger.name);
        // Without this exit, a failed read would be taken for a missing trigger.
        if (!stored) return fail(stored.error());
        // SQLite keeps the statement as written, less its IF NOT EXISTS.
        const std::string current = "CREATE TRIGGER " + std::string(trigger.statement.substr(kCreatePrefix.size()));
        // With no stored trigger there is nothing to compare or drop, so control goes straight to
        // the CREATE below.
        if (*stored) {
            const auto* text = std::get_if<std::string>(&**stored);
            if (text && *text == current) continue;
            // The drop is needed because CREATE TRIGGER IF NOT EXISTS would keep the old body and
            // still report success. A name cannot be a bound parameter in DDL, so it is joined
            // into the text; it comes from the constant table above.
            if (auto dropped = conn.execute_batch("DROP TRIGGER " + std::string(trigger.name) + ";"); !dropped) {
                return dropped;
            }
        }
        // Reached for a missing trigger or one just dropped.
        if (auto made = conn.execute_batch(std::string(trigger.statement) + ";"); !made) return made;
    }
    return {};
}

}  // namespace kestrune::db::schema

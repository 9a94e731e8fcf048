// The version history as the History panel shows it: a record's change events, the stored
// snapshots of the plan, what a snapshot holds, and which projects a rollback to it would change
// or delete. The snapshot routes answer each body as one JSON string, parsed here a second time.
import { Store } from './store';

export const kVersionEventsPath = '/api/v1/internal/version/events';
export const kSnapshotsPath = '/api/v1/internal/version/snapshots';
export const kSnapshotPath = '/api/v1/internal/version/snapshot';
export const kRollbackPath = '/api/v1/internal/version/rollback';

export const snapshotsKey = ['version-snapshots'] as const;
// The whole plan as it is now, handed back to the snapshot route to take a snapshot by hand.
export const kCurrentPlanPath = '/api/v1/internal/version/plan';
// The kind an entities-changed notice names when the program stored a snapshot.
export const kSnapshotEntity = 'spec_snapshot';
export const recordHistoryKey = (target: HistoryTarget) => ['version-events', target.entityType, target.entityId] as const;

export interface SpecEventView {
  id: number;
  timestamp: string;
  entity_type: string;
  entity_id: string;
  event_type: string;
  field_changed: string | null;
  old_value: string | null;
  new_value: string | null;
  actor: string;
  actor_detail: string;
  snapshot_id: number | null;
  op_id: string | null;
  verified: boolean;
}

export interface SpecSnapshot {
  id: number;
  timestamp: string;
  project_state: string;
  trigger: string;
  label: string | null;
}

export interface RollbackAnswer {
  snapshot_id: number;
  status: string;
}

// The record whose history the panel shows, chosen from that record's own view.
export interface HistoryTarget {
  entityType: string;
  entityId: string;
  name: string;
}

export const historyTarget = new Store<HistoryTarget | null>(null);

export function recordEventsPath(target: Pick<HistoryTarget, 'entityType' | 'entityId'>): string {
  const query = new URLSearchParams({ entity_type: target.entityType, entity_id: target.entityId });
  return `${kVersionEventsPath}?${query.toString()}`;
}

// Long values (a task's spec, a node's content) are cut for the list; the title holds them whole.
const kValueShown = 80;

export function shownValue(value: string | null): string {
  if (value === null) return '—';
  if (value === '') return '(empty)';
  return value.length > kValueShown ? `${value.slice(0, kValueShown - 1)}…` : value;
}

// "name: a → b" for a field change; the event alone when no field is named.
export function eventChangeText(event: SpecEventView): string {
  if (!event.field_changed) {
    return event.event_type === 'restore' && event.actor_detail ? `restore (${event.actor_detail})` : event.event_type;
  }
  return `${event.field_changed}: ${shownValue(event.old_value)} → ${shownValue(event.new_value)}`;
}

export function actorText(event: Pick<SpecEventView, 'actor' | 'actor_detail'>): string {
  return event.actor_detail ? `${event.actor} (${event.actor_detail})` : event.actor;
}

export interface SnapshotProjectRef {
  id: string;
  name: string;
}

export interface SnapshotSummary {
  projects: SnapshotProjectRef[];
  phases: number;
  tasks: number;
  nodes: number;
}

const kStateMembers = ['projects', 'phases', 'tasks', 'decisions', 'hooks', 'context_nodes', 'context_edges', 'file_mappings'];

// A body in object form, or positional (its eight members in order).
function stateMember(state: unknown, name: string): unknown[] | null {
  const value = Array.isArray(state) ? state[kStateMembers.indexOf(name)] : (state as Record<string, unknown>)[name];
  return Array.isArray(value) ? value : null;
}

// A project record in object form, or positional (id, then name).
function projectRef(record: unknown): SnapshotProjectRef | null {
  const [id, name] = Array.isArray(record)
    ? [record[0], record[1]]
    : record && typeof record === 'object'
      ? [(record as Record<string, unknown>).id, (record as Record<string, unknown>).name]
      : [undefined, undefined];
  if (typeof id !== 'string') return null;
  return { id, name: typeof name === 'string' ? name : id };
}

// What the snapshot holds; null for a body that is not a plan state.
export function summarizeSnapshot(projectState: string): SnapshotSummary | null {
  let state: unknown;
  try {
    state = JSON.parse(projectState);
  } catch {
    return null;
  }
  if (!state || typeof state !== 'object') return null;
  const projects = stateMember(state, 'projects');
  const phases = stateMember(state, 'phases');
  const tasks = stateMember(state, 'tasks');
  const nodes = stateMember(state, 'context_nodes');
  if (!projects || !phases || !tasks || !nodes) return null;
  return {
    projects: projects.map(projectRef).filter((ref): ref is SnapshotProjectRef => ref !== null),
    phases: phases.length,
    tasks: tasks.length,
    nodes: nodes.length,
  };
}

export function summaryText(summary: SnapshotSummary): string {
  const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  return [
    count(summary.projects.length, 'project', 'projects'),
    count(summary.phases, 'phase', 'phases'),
    count(summary.tasks, 'task', 'tasks'),
    count(summary.nodes, 'node', 'nodes'),
  ].join(' · ');
}

export interface RollbackEffects {
  changed: SnapshotProjectRef[];  // in the snapshot: rewritten to it, or re-created
  deleted: SnapshotProjectRef[];  // only in the current list: deleted by the rollback
}

// A rollback restores every project of the snapshot and deletes the projects it does not hold.
export function rollbackEffects(snapshotProjects: readonly SnapshotProjectRef[], current: readonly SnapshotProjectRef[]): RollbackEffects {
  const inSnapshot = new Set(snapshotProjects.map((project) => project.id));
  const seen = new Set<string>();
  const changed = snapshotProjects.filter((project) => !seen.has(project.id) && seen.add(project.id));
  return { changed, deleted: current.filter((project) => !inSnapshot.has(project.id)) };
}

// The confirmation's question, naming every project the rollback touches.
export function rollbackQuestion(snapshot: Pick<SpecSnapshot, 'id' | 'label'>, effects: RollbackEffects): string {
  const names = (projects: readonly SnapshotProjectRef[]) => projects.map((project) => `"${project.name}"`).join(', ');
  const lines = [`Roll the plan back to snapshot ${snapshot.id}${snapshot.label ? ` (${snapshot.label})` : ''}?`];
  if (effects.changed.length > 0) lines.push(`Changed: ${names(effects.changed)}.`);
  if (effects.deleted.length > 0) lines.push(`Deleted: ${names(effects.deleted)}.`);
  if (effects.changed.length === 0 && effects.deleted.length === 0) lines.push('No project is changed.');
  return lines.join('\n');
}

// The records a rollback rewrites, re-creates or deletes, kind by kind, from the snapshot's body
// and the plan as it is now (both in the snapshot body form). Records are matched by id (`id`, or
// the first position); one whose stored form differs is rewritten. Null when either body is not a
// plan state.
export interface RecordChange {
  kind: string;       // "task", "phase", …
  rewritten: string[]; // the names (or ids) of the records, in the snapshot's order
  restored: string[];
  deleted: string[];
}

const kKindNames: Record<string, string> = {
  projects: 'project',
  phases: 'phase',
  tasks: 'task',
  decisions: 'decision',
  hooks: 'hook',
  context_nodes: 'context node',
  context_edges: 'context edge',
  file_mappings: 'file mapping',
};

function recordKey(record: unknown): string | null {
  const id = Array.isArray(record) ? record[0] : record && typeof record === 'object' ? (record as Record<string, unknown>).id : undefined;
  return typeof id === 'string' || typeof id === 'number' ? String(id) : null;
}

function recordName(record: unknown, key: string): string {
  const fields = record && typeof record === 'object' && !Array.isArray(record) ? (record as Record<string, unknown>) : null;
  const name = fields?.name ?? fields?.decision ?? fields?.glob_pattern;
  return typeof name === 'string' && name ? name : key;
}

export function rollbackRecordChanges(snapshotState: string, currentState: string): RecordChange[] | null {
  let snapshot: unknown;
  let current: unknown;
  try {
    snapshot = JSON.parse(snapshotState);
    current = JSON.parse(currentState);
  } catch {
    return null;
  }
  if (!snapshot || typeof snapshot !== 'object' || !current || typeof current !== 'object') return null;
  const changes: RecordChange[] = [];
  for (const member of kStateMembers) {
    const then = stateMember(snapshot, member);
    const now = stateMember(current, member);
    if (!then || !now) return null;
    const nowByKey = new Map<string, unknown>();
    for (const record of now) {
      const key = recordKey(record);
      if (key !== null) nowByKey.set(key, record);
    }
    const change: RecordChange = { kind: kKindNames[member] ?? member, rewritten: [], restored: [], deleted: [] };
    const thenKeys = new Set<string>();
    for (const record of then) {
      const key = recordKey(record);
      if (key === null) continue;
      thenKeys.add(key);
      if (!nowByKey.has(key)) change.restored.push(recordName(record, key));
      else if (JSON.stringify(nowByKey.get(key)) !== JSON.stringify(record)) change.rewritten.push(recordName(record, key));
    }
    for (const [key, record] of nowByKey) if (!thenKeys.has(key)) change.deleted.push(recordName(record, key));
    if (change.rewritten.length || change.restored.length || change.deleted.length) changes.push(change);
  }
  return changes;
}

const kNamesShown = 3;

// "2 tasks rewritten ("Parser", "Lexer"), 1 phase deleted ("Old")": what a rollback does to the
// records, most named, the rest counted.
export function recordChangesText(changes: readonly RecordChange[]): string {
  if (changes.length === 0) return 'No record differs from the snapshot.';
  const part = (names: readonly string[], kind: string, what: string) => {
    if (names.length === 0) return null;
    const shown = names.slice(0, kNamesShown).map((name) => `"${name}"`).join(', ');
    const more = names.length > kNamesShown ? ` and ${names.length - kNamesShown} more` : '';
    return `${names.length} ${kind}${names.length === 1 ? '' : 's'} ${what} (${shown}${more})`;
  };
  const parts = changes.flatMap((change) =>
    [part(change.rewritten, change.kind, 'rewritten'), part(change.restored, change.kind, 're-created'), part(change.deleted, change.kind, 'deleted')]
      .filter((text): text is string => text !== null));
  return `Records changed: ${parts.join('; ')}.`;
}

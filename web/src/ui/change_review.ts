// What the review actions of the Changes panel send and how their answers read: a verdict on one
// change, the ingestion of a pending change into the context map as a new node, the manual git
// sync and the purge of changes under ignored paths.
import type { ObservedChange } from './changes';

// The verdicts the program takes; a reviewed change keeps its first one.
export type Verdict = 'dismissed' | 'accepted';

const kChangesRoot = '/api/v1/internal/changes';

export function verdictPath(changeId: string): string {
  return `${kChangesRoot}/${encodeURIComponent(changeId)}/action`;
}

export function ingestPath(changeId: string): string {
  return `${kChangesRoot}/${encodeURIComponent(changeId)}/ingest`;
}

export const kSyncPath = `${kChangesRoot}/sync`;
export const kPurgePath = `${kChangesRoot}/purge-ignored`;

export function purgeCountPath(projectId: string): string {
  return `${kPurgePath}/count?${new URLSearchParams({ project_id: projectId }).toString()}`;
}

export function isPending(change: ObservedChange): boolean {
  return change.user_action === 'pending';
}

export const kNodeTypes = ['rule', 'spec', 'standard'] as const;
export type NodeType = (typeof kNodeTypes)[number];

export interface NodeDraft {
  title: string;
  content: string;
  type: NodeType;
}

export type IngestBody = { ok: true; body: Record<string, unknown> } | { ok: false; message: string };

// The new node sits at project scope; the title is its name.
export function ingestBody(projectId: string, draft: NodeDraft): IngestBody {
  const name = draft.title.trim();
  if (!name) return { ok: false, message: 'Give the node a title.' };
  if (!draft.content.trim()) return { ok: false, message: 'Give the node some content.' };
  return {
    ok: true,
    body: { new_node: { project_id: projectId, name, type: draft.type, scope_level: 'project', content: draft.content } },
  };
}

export interface ChangeCounts {
  total: number;
  expected: number;
  growth: number;
  drift: number;
  unknown: number;
  pending_review: number;
}

export interface SyncAnswer {
  batch_id: string;
  changes_detected: number;
  summary: ChangeCounts;
}

function plural(count: number, one: string, many: string): string {
  return `${count} ${count === 1 ? one : many}`;
}

export function syncSummary(answer: SyncAnswer): string {
  if (answer.changes_detected === 0) return 'Git is in step: no new changes.';
  return `${plural(answer.changes_detected, 'change', 'changes')} found, ${answer.summary.pending_review} pending review.`;
}

export function purgeCountText(count: number): string {
  if (count === 0) return 'No pending changes under ignored paths.';
  return `${plural(count, 'pending change', 'pending changes')} under ignored paths.`;
}

export function purgedText(purged: number): string {
  return `Purged ${plural(purged, 'change', 'changes')}.`;
}

// What an agent is told when it asks where to start: the agent map the program builds for a text
// (the agent's intent). The Spec panel's Agent map tab shows it for a text the developer types.

export interface MapEntry {
  id: string;
  name: string;
  kind: string;
  scope_level: string;
  summary: string | null;
  approx_tokens: number;
  updated_at: string;
}

export interface MapGroup {
  kind: string;
  scope_level: string;
  count: number;
  filter: string;
}

export type ProjectMap = { mode: 'full'; entries: MapEntry[] } | { mode: 'grouped'; groups: MapGroup[] };

export interface SuggestedStart {
  id: string;
  graph: 'spec' | 'code';
  kind: string;
  name: string;
  summary: string | null;
  score: number | null;
}

export interface IndexStaleness {
  index_as_of: string | null;
  index_age_days: number | null;
  pending_changes: number;
  stale: boolean;
  reasons: string[];
}

export interface AgentMap {
  project_map: ProjectMap;
  suggested_starts: SuggestedStart[];
  staleness: IndexStaleness;
  warning: string | null;
  hidden_count: number;
}

// The program refuses a longer intent; the page says so before asking.
export const kIntentLimitBytes = 4000;

export function intentBytes(text: string): number {
  return new TextEncoder().encode(text).length;
}

export function agentMapPath(projectId: string, intent: string, includeHidden: boolean): string {
  const params = new URLSearchParams({ intent, include_hidden: includeHidden ? 'true' : 'false' });
  return `/api/v1/internal/project/${encodeURIComponent(projectId)}/agent-map?${params}`;
}

// A spec start's score as shown: two decimals; none for code starts and unknown scores.
export function scoreText(score: number | null): string | null {
  return typeof score === 'number' && Number.isFinite(score) ? score.toFixed(2) : null;
}

// The index's age and the changes still waiting for review, in one short line.
export function stalenessText(staleness: IndexStaleness): string {
  const parts: string[] = [];
  if (staleness.index_as_of === null) parts.push('No active context nodes.');
  else if (staleness.index_age_days === null) parts.push(`Last node change: ${staleness.index_as_of}.`);
  else if (staleness.index_age_days === 0) parts.push('Last node change today.');
  else parts.push(`Last node change ${plural(staleness.index_age_days, 'day')} ago.`);
  parts.push(`${plural(staleness.pending_changes, 'file change')} waiting for review.`);
  return parts.join(' ');
}

export function plural(count: number, noun: string): string {
  return `${count} ${noun}${count === 1 ? '' : 's'}`;
}

// What the Changes panel shows of a stored change: the short label of who made it, the commit in
// its short form, and where a page of the list is read from.
export interface ObservedChange {
  id: string;
  project_id: string;
  session_id: string | null;
  timestamp: string;
  source: string;
  git_commit_hash: string | null;
  git_author: string | null;
  change_type: string;
  file_path: string;
  old_file_path: string | null;
  matched_task_id: string | null;
  user_action: string;
  provenance_class: string;
}

export const kChangesPageSize = 50;
// The program tells the page when a late hook report credits a stored change to an agent
// (`entities-changed` naming "change_event"), but sends nothing when it records a new change, so the
// list still asks again this often.
export const kChangesRefreshMs = 3_000;

// The stored classes under the names a reader knows them by; a class this page does not know is
// shown as stored.
const kProvenanceLabels: Record<string, string> = {
  agent: 'agent',
  agent_shell: 'shell',
  vcs: 'git',
  upstream: 'upstream',
  human_unknown: 'unknown',
  trailer: 'ticket trailer',
  unverified: 'unverified',
  legacy: 'earlier version',
};

export function provenanceLabel(stored: string): string {
  return kProvenanceLabels[stored] ?? stored;
}

const kChangeVerbs: Record<string, string> = {
  file_add: 'added',
  file_modify: 'modified',
  file_delete: 'deleted',
  file_rename: 'renamed',
};

export function changeVerb(changeType: string): string {
  return kChangeVerbs[changeType] ?? changeType;
}

export function shortCommit(hash: string | null): string | null {
  return hash ? hash.slice(0, 8) : null;
}

// One more row than a page holds, so that the panel knows whether an older page exists.
export function changesPath(projectId: string, page: number): string {
  const params = new URLSearchParams({
    project_id: projectId,
    limit: String(kChangesPageSize + 1),
    offset: String(page * kChangesPageSize),
  });
  return `/api/v1/internal/changes?${params.toString()}`;
}

// Stored times are RFC 3339 or Unix milliseconds; anything else is shown as stored.
export function changeTime(stored: string): string {
  const when = /^\d+$/.test(stored) ? new Date(Number(stored)) : new Date(stored);
  return Number.isNaN(when.getTime()) ? stored : when.toLocaleString();
}

// A shared project's sync status as the page words it: the engine's status (kept live by
// `sync-status-changed`, which refreshes the query) with why it is offline when the program knows, the member's role, when an offline or revoked
// engine tries again, operations of the room held back (and why), what keeps the project out of
// step with its room (each cause in words with the action that cures it), and why a viewer's
// edit controls are off.
export interface OutOfStepCause {
  cause: string;
  text: string;
  action: string;
}

export interface SyncStatusView {
  status: string;
  last_seq: number;
  pending_ops: number;
  conflict_count: number;
  held_ops: number;
  held_reason: string | null;
  role_cache: string;
  cloud_project_id: string;
  next_retry_at: string | null;
  in_step: boolean;
  out_of_step: OutOfStepCause[];
  // Offline: why, when the run knows; the text in the program's words.
  offline_reason?: OfflineReason | null;
}

export interface OfflineReason {
  cause: string;
  text: string;
}

// The badge's short words for why it is offline; the hover text and the project's sharing
// section give the program's whole text, with what brings it back.
const kOfflineLabels: Record<string, string> = {
  device_keys_out_of_reach: 'Offline: device keys in the desktop keyring',
  awaits_maintainers_snapshot: "Waiting for a maintainer's snapshot",
};

// Every action is a new session with the room (the reconnect route); the words say what it asks for.
const kActionLabels: Record<string, string> = {
  ask_again: 'Ask the room again',
  take_snapshot: "Take the room's snapshot again",
  send_again: 'Send unsent changes again',
};

export function outOfStepActionLabel(action: string): string {
  return kActionLabels[action] ?? 'Reconnect now';
}

export type SyncTone = 'ok' | 'warn' | 'bad' | 'idle';

export const syncStatusPath = (projectId: string) => `/api/v1/internal/sync/status/${encodeURIComponent(projectId)}`;

export const kViewerReason = 'Read only: your role in this shared project is viewer, so only its editors and maintainers can change it.';

const kRoles: Record<string, string> = { viewer: 'Viewer', editor: 'Editor', maintainer: 'Maintainer' };

// "in 12 s", "in 4 min", or "now" once the time has come.
export function retryText(nextRetryAt: string | null, now: number): string | null {
  if (!nextRetryAt) return null;
  const at = Date.parse(nextRetryAt);
  if (Number.isNaN(at)) return null;
  const seconds = Math.ceil((at - now) / 1000);
  if (seconds <= 0) return 'retrying now';
  if (seconds < 90) return `next try in ${seconds} s`;
  return `next try in ${Math.round(seconds / 60)} min`;
}

export function syncStatusWords(view: SyncStatusView, now: number): { text: string; tone: SyncTone } {
  const retry = retryText(view.next_retry_at, now);
  switch (view.status) {
    case 'connected':
      // Connected is not synced while something keeps the project from its room.
      if ((view.out_of_step ?? []).length > 0) return { text: 'Connected, not in step', tone: 'warn' };
      // Nor while the room's operations wait to be taken in.
      if (view.held_ops > 0) return { text: `Synced, ${view.held_ops} ${view.held_ops === 1 ? 'change' : 'changes'} held back`, tone: 'warn' };
      return { text: 'Synced', tone: 'ok' };
    case 'syncing':
      return { text: 'Syncing…', tone: 'idle' };
    case 'offline': {
      const offline = (view.offline_reason && kOfflineLabels[view.offline_reason.cause]) || 'Offline';
      return { text: retry ? `${offline}, ${retry}` : offline, tone: 'warn' };
    }
    case 'revoked':
      return { text: retry ? `Access revoked, ${retry}` : 'Access revoked', tone: 'bad' };
    case 'update_required':
      return { text: 'Update Kestrune to sync', tone: 'bad' };
    default:
      return { text: view.status, tone: 'idle' };
  }
}

// The badge's hover text: what waits to be sent, to be resolved and to be taken in, and why.
export function syncStatusDetail(view: SyncStatusView): string {
  const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;
  const parts = [plural(view.pending_ops, 'unsent change', 'unsent changes'), plural(view.conflict_count, 'conflict', 'conflicts')];
  if (view.held_ops > 0) {
    parts.push(`${plural(view.held_ops, 'change', 'changes')} from the room held back${view.held_reason ? `: ${view.held_reason}` : ''}`);
  }
  const causes = (view.out_of_step ?? []).map((cause) => cause.text);
  const offline = view.status === 'offline' && view.offline_reason ? [`offline: ${view.offline_reason.text}`] : [];
  return [...offline, parts.join(', '), ...causes].join('; ');
}

export function roleText(role: string): string {
  return kRoles[role] ?? role;
}

// The reason edits are off, or null when this member may edit.
export function readOnlyReason(view: SyncStatusView | undefined): string | null {
  return view?.role_cache === 'viewer' ? kViewerReason : null;
}

// How the MCP server's supervision status reads in the window: one label and one tone for the
// project bar, the dashboard and the Agents panel, from the status the health answer or the
// latest `sidecar-status-changed` event gave.
import type { SidecarStatus } from '../services';

// What a status card says while the program does not answer: its last answer may be stale.
export const kUnknownWhileDown = 'Unknown: Kestrune is not answering';

export function sidecarLabel(status: SidecarStatus | null): string {
  switch (status?.status) {
    case 'running':
      return 'Running';
    case 'starting': {
      // The supervisor announces an automatic restart as a start with `will_restart`; the count
      // is the restarts of the last minute (none after a port re-pick).
      if (!status.will_restart) return 'Starting';
      const count = status.restart_count ?? 0;
      return count > 0 ? `Restarting (${count})` : 'Restarting';
    }
    case 'stopped':
      return 'Stopped';
    case 'failed': {
      // An event and the health answer carry the reason; an older program's answer may not.
      const reason = status.message?.trim();
      return reason ? `Failed: ${reason}` : 'Failed';
    }
    case undefined:
    case '':
      return 'Unknown';
    default: {
      const text = status?.status ?? '';
      return text.charAt(0).toUpperCase() + text.slice(1);
    }
  }
}

export function sidecarTone(status: SidecarStatus | null): 'ok' | 'warn' | 'bad' | 'idle' {
  switch (status?.status) {
    case 'running':
      return 'ok';
    case 'starting':
      return 'warn';
    case 'failed':
      return 'bad';
    default:
      return 'idle';
  }
}

// The health answer names the state by its wire text ("stopped", "running", …) and, for a failed
// server, the reason beside it, so a page opened after the failure still says why.
function sidecarFromHealth(value: unknown, reason: unknown): SidecarStatus | null {
  if (typeof value === 'string') return typeof reason === 'string' && reason !== '' ? { status: value, message: reason } : { status: value };
  if (value && typeof value === 'object') return value as SidecarStatus;
  return null;
}

// Whether the server is down for good until someone starts it again: a stop, or a failure the
// supervisor gives up on (a failed server it still probes may recover, but a start does no harm).
export function sidecarNeedsStart(status: SidecarStatus | null): boolean {
  return status?.status === 'stopped' || status?.status === 'failed';
}

// What the page shows once the health answer is in: the answer, unless a status event arrived
// while the answer was on its way (`current` is no longer what it was when the page asked). That
// event is newer than the answer and carries the details the answer leaves out; overwriting it
// would leave the page showing a start that finished long ago.
export function sidecarAfterHealth(
  answered: unknown,
  whenAsked: SidecarStatus | null,
  current: SidecarStatus | null,
  reason?: unknown,
): SidecarStatus | null {
  return current !== whenAsked ? current : sidecarFromHealth(answered, reason);
}

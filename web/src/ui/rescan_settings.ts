// A project's repository rescan cadence as the Projects panel shows it: how often the program runs
// a full drift check of the project's folder on its own, when it last did, and when the next is due.

export type RescanCadence = 'manual' | 'daily' | 'weekly' | 'monthly';

export interface RescanSettingsView {
  cadence: RescanCadence;
  last_scan_at: string | null;
  next_scan_at: string | null;
}

export const kRescanCadences: { cadence: RescanCadence; label: string }[] = [
  { cadence: 'manual', label: 'Only when asked' },
  { cadence: 'daily', label: 'Daily' },
  { cadence: 'weekly', label: 'Weekly' },
  { cadence: 'monthly', label: 'Every 30 days' },
];

export function rescanSettingsPath(projectId: string): string {
  return `/api/v1/internal/project/${encodeURIComponent(projectId)}/rescan-settings`;
}

function when(text: string): string {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString();
}

export function lastScanText(view: RescanSettingsView): string {
  return view.last_scan_at ? `Last full scan: ${when(view.last_scan_at)}` : 'No full scan yet.';
}

// A due time at or before `now` means the scheduler takes the project on its next round.
export function nextScanText(view: RescanSettingsView, now: number = Date.now()): string {
  if (view.next_scan_at === null) return 'No scan is scheduled; run a check from the Drift panel.';
  const due = new Date(view.next_scan_at).getTime();
  if (!Number.isNaN(due) && due <= now) return 'Next scan: due now (on the scheduler\'s next round).';
  return `Next scan: ${when(view.next_scan_at)}`;
}

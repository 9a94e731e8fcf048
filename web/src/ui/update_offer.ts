// What the page makes of the updater's answers: the offer of a newer release (from the check, the
// pending offer or the `updater:available` event), the progress messages of a download on its
// channel, and the words for the settings' last check.

export interface UpdateOffer {
  version: string;
  currentVersion: string;
  notes: string | null;
  date: string | null;
}

export interface DownloadProgress {
  started: boolean;
  received: number;
  total: number | null;
  finished: boolean;
}

export const kNoDownload: DownloadProgress = { started: false, received: 0, total: null, finished: false };

export interface UpdateStatus {
  updatesOn: boolean;
  channel: string;
  currentVersion: string;
  lastCheck: { at: string; outcome: string; error: string | null } | null;
  previousInstallFailure: string | null;
}

type Payload = Record<string, unknown> | null | undefined;

const text = (value: unknown): string | null => (typeof value === 'string' ? value : null);

// An offer when the value has the offer's shape; null for anything else (no offer).
export function offerOf(value: unknown): UpdateOffer | null {
  const payload = value as Payload;
  const version = text(payload?.version);
  if (!payload || !version) return null;
  return { version, currentVersion: text(payload.currentVersion) ?? '', notes: text(payload.notes), date: text(payload.date) };
}

// One message of the download channel applied to the progress so far.
export function nextProgress(progress: DownloadProgress, message: unknown): DownloadProgress {
  const payload = message as Payload;
  const data = payload?.data as Payload;
  switch (payload?.event) {
    case 'Started':
      return { ...progress, started: true, total: typeof data?.contentLength === 'number' ? data.contentLength : null };
    case 'Progress':
      return { ...progress, started: true, received: typeof data?.downloaded === 'number' ? data.downloaded : progress.received };
    case 'Finished':
      return { ...progress, finished: true };
    default:
      return progress;
  }
}

// Whole percent of the announced length, or null when the length is unknown.
export function percentOf(progress: DownloadProgress): number | null {
  if (progress.total === null || progress.total <= 0) return progress.finished ? 100 : null;
  return Math.min(100, Math.floor((progress.received * 100) / progress.total));
}

const kOutcomes: Record<string, string> = {
  up_to_date: 'up to date',
  available: 'a newer version was found',
  failed: 'failed',
  skipped_installing: 'skipped while an update installed',
};

// "Never" or "<when>: <outcome>[ (<error>)]".
export function lastCheckText(status: UpdateStatus | null): string {
  const last = status?.lastCheck;
  if (!last) return 'Never';
  const outcome = kOutcomes[last.outcome] ?? last.outcome;
  return `${new Date(last.at).toLocaleString()}: ${outcome}${last.error ? ` (${last.error})` : ''}`;
}

// The start in words while the program opens its databases (`get_start_progress`), and the note of
// a database left with its old pages because its disk had no room to convert it (the boot report's
// `pages_kept`).

export interface StartProgress {
  status: 'starting' | 'converting';
  database?: string;
  stage?: 'checking' | 'copying' | 'checking_copy';
  copied_bytes?: number;
  total_bytes?: number;
  elapsed_ms?: number;
}

export interface PagesKept {
  database: string;
  needed_bytes: number;
  available_bytes: number;
}

// A copying sample: how much of the copy stood when, to tell how fast it goes.
export interface CopySample {
  atMs: number;
  copiedBytes: number;
}

const kMiB = 1024 * 1024;
const megabytes = (bytes: number) => `${Math.max(0, Math.round(bytes / kMiB)).toLocaleString('en')} MB`;
const seconds = (ms: number) => `${Math.max(0, Math.round(ms / 1000))} s`;

export function readStartProgress(answer: unknown): StartProgress | null {
  if (!answer || typeof answer !== 'object') return null;
  const value = answer as Record<string, unknown>;
  if (value.status !== 'starting' && value.status !== 'converting') return null;
  return value as unknown as StartProgress;
}

export function readPagesKept(answer: unknown): PagesKept[] {
  if (!Array.isArray(answer)) return [];
  return answer.filter(
    (kept): kept is PagesKept =>
      !!kept && typeof kept.database === 'string' && typeof kept.needed_bytes === 'number' && typeof kept.available_bytes === 'number',
  );
}

// The splash's line, or null when there is nothing to say beyond "starting". `first` is the first
// sample of this copy the page saw: the rate since then gives the time left.
export function startProgressText(progress: StartProgress | null, first: CopySample | null, nowMs: number): string | null {
  if (!progress || progress.status !== 'converting') return null;
  const database = progress.database ?? 'the database';
  const sofar = seconds(progress.elapsed_ms ?? 0);
  if (progress.stage === 'checking') return `Checking ${database} before converting it to its new page size (${sofar} so far).`;
  if (progress.stage === 'checking_copy') return `Checking the converted ${database} (${sofar} so far). Kestrune opens as soon as it passes.`;
  const total = progress.total_bytes ?? 0;
  const copied = Math.min(progress.copied_bytes ?? 0, total);
  const share = total > 0 ? Math.floor((copied * 100) / total) : 0;
  let left = '';
  if (first && nowMs > first.atMs && copied > first.copiedBytes) {
    const perMs = (copied - first.copiedBytes) / (nowMs - first.atMs);
    left = `, about ${seconds((total - copied) / perMs)} left`;
  }
  return `Converting ${database} to its new page size: ${share} % (${megabytes(copied)} of ${megabytes(total)}), ${sofar} so far${left}.`;
}

export function pagesKeptTitle(kept: PagesKept): string {
  return `${kept.database} keeps its old page size`;
}

export function pagesKeptText(kept: PagesKept): string {
  return (
    `Converting it needs ${megabytes(kept.needed_bytes)} free on its disk and ${megabytes(kept.available_bytes)} are free, ` +
    'so Kestrune did not try. It works as before; free some space and restart Kestrune to convert it.'
  );
}

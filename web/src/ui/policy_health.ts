// The alert policy's health of one project as the Policy view words it: this week's
// interruptions, the share of recent interruptions the developer waved away, the calibration
// prior with its interval and freeze, and the canary recall of the outside judge. The figures are
// the program's (GET …/policy-health); the words here are only how the page shows them.

export type RateInterval = [k: number, n: number, lo: number | null, hi: number | null];

export interface CanaryHealth {
  tpr: number | null;
  fpr: number | null;
  process_tpr: number | null;
  process_fpr: number | null;
  phi: number | null;
  n_eff: number | null;
  n: number;
}

export interface PolicyHealth {
  alerts_week: number;
  dismissals: RateInterval;
  prior_mean: number | null;
  prior_lo: number | null;
  prior_hi: number | null;
  canary: CanaryHealth;
  frozen: boolean;
  reask_credits_week: number | null;
  frozen_reason?: string;
  frozen_at?: string;
}

export interface ResetAnswer {
  prior: { alpha: number | null; beta: number | null; frozen: boolean };
}

export function policyHealthPath(projectId: string): string {
  return `/api/v1/internal/projects/${encodeURIComponent(projectId)}/policy-health`;
}

export function calibrationResetPath(projectId: string): string {
  return `/api/v1/internal/projects/${encodeURIComponent(projectId)}/policy-calibration/reset`;
}

// A share as a whole percentage ("12 %"); a figure the program could not give (null, NaN) is "–".
export function percent(share: number | null | undefined): string {
  if (share === null || share === undefined || !Number.isFinite(share)) return '–';
  return `${Math.round(share * 100)} %`;
}

function range(lo: number | null | undefined, hi: number | null | undefined): string {
  return `${percent(lo)} – ${percent(hi)}`;
}

export function dismissalsText([k, n, lo, hi]: RateInterval): string {
  if (n < 1) return 'No interruptions in the last 30 days.';
  const shown = `${k} of ${n} interruption${n === 1 ? '' : 's'} in the last 30 days dismissed or judged on plan`;
  return `${shown} (95 % interval ${range(lo, hi)}).`;
}

export function priorText(health: Pick<PolicyHealth, 'prior_mean' | 'prior_lo' | 'prior_hi'>): string {
  return `${percent(health.prior_mean)} expected off plan (95 % interval ${range(health.prior_lo, health.prior_hi)})`;
}

const kFreezeWords: Record<string, string> = {
  recall: 'the outside judge missed too many canaries',
  reflex: 'answers came too fast to be read',
};

// Why and since when the calibration takes in no answers; null while it counts.
export function frozenText(health: Pick<PolicyHealth, 'frozen' | 'frozen_reason' | 'frozen_at'>): string | null {
  if (!health.frozen) return null;
  const why = health.frozen_reason ? (kFreezeWords[health.frozen_reason] ?? health.frozen_reason.replaceAll('_', ' ')) : null;
  const since = health.frozen_at ? ` since ${health.frozen_at.slice(0, 16).replace('T', ' ')} UTC` : '';
  return `Frozen${since}${why ? `: ${why}` : ''}. Your answers are not counted until you reset it.`;
}

export function canaryText(canary: CanaryHealth): string {
  if (canary.n === 0) return 'No judged canaries yet.';
  return `Caught ${percent(canary.tpr)} of the planted off-plan receipts and flagged ${percent(canary.fpr)} of the clean ones, over the latest ${canary.n} canar${canary.n === 1 ? 'y' : 'ies'}.`;
}

export function creditsText(credits: number | null): string {
  if (credits === null || !Number.isFinite(credits) || credits === 0) return 'No credits spent re-asking agents this week.';
  return `${Number(credits.toFixed(2))} credits spent re-asking agents this week.`;
}

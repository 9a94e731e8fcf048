// The Metrics view's reading of the receipt metrics answer: the counts it shows, the verdicts of
// the last 30 days and the weekly interrupting decisions as bars of a small chart. The answer is
// read leniently: a member that is missing or not a number shows as 0 (counts) or "—" (medians),
// so an older or newer program never blanks the whole view.

export interface WeekBar {
  week_start: string;
  interrupts: number;
}

export interface MetricsSummary {
  built: number;
  awaiting: number;
  verdicts30d: { key: string; label: string; count: number }[];
  verdictsTotal: number;
  gateThreshold: number;
  medianUnexplained: number | null;
  medianSecondsToVerdict: number | null;
  zerkChecked: number;
  zerkQuiet: number;
  zerkAlerts: { kind: string; count: number }[];
  ledger: { withOid: number; total: number };
  weeks: WeekBar[];
}

const kVerdictKeys: { key: string; label: string }[] = [
  { key: 'on_plan', label: 'On plan' },
  { key: 'off_plan', label: 'Off plan' },
  { key: 'fix_spec', label: 'Fix spec' },
  { key: 'not_mine', label: 'Not mine' },
];

function record(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

function count(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : 0;
}

function real(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

// The weekly decisions travel as the export's weekly record ("ddr") or under "weekly"; either
// holds "interrupts.weeks", oldest week first.
function weeksOf(answer: Record<string, unknown>): WeekBar[] {
  const weekly = record(answer.ddr ?? answer.weekly);
  const weeks = record(weekly.interrupts).weeks;
  if (!Array.isArray(weeks)) return [];
  return weeks
    .map(record)
    .filter((week) => typeof week.week_start === 'string')
    .map((week) => ({ week_start: week.week_start as string, interrupts: count(week.interrupts) }));
}

export function summarizeMetrics(value: unknown): MetricsSummary {
  const answer = record(value);
  const verdicts = record(answer.verdicts_30d);
  const alerts = record(answer.zerk_alerts);
  const ledger = record(answer.ledger_coverage);
  return {
    built: count(answer.built),
    awaiting: count(answer.awaiting),
    verdicts30d: kVerdictKeys.map(({ key, label }) => ({ key, label, count: count(verdicts[key]) })),
    verdictsTotal: count(answer.verdicts_total),
    gateThreshold: count(answer.gate_threshold),
    medianUnexplained: real(answer.median_unexplained),
    medianSecondsToVerdict: real(answer.median_time_to_verdict_seconds),
    zerkChecked: count(answer.zerk_checked),
    zerkQuiet: count(answer.zerk_quiet),
    zerkAlerts: Object.keys(alerts)
      .sort()
      .map((kind) => ({ kind, count: count(alerts[kind]) })),
    ledger: { withOid: count(ledger.with_oid), total: count(ledger.total) },
    weeks: weeksOf(answer),
  };
}

// A duration in words at the coarsest unit that keeps it readable ("—" when there is none).
export function durationWords(seconds: number | null): string {
  if (seconds === null) return '—';
  const s = Math.max(0, Math.trunc(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min`;
  if (s < 86_400) return `${(s / 3600).toFixed(1)} h`;
  return `${(s / 86_400).toFixed(1)} days`;
}

export interface Bar {
  label: string;
  value: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

// Bars side by side in a width × height box, scaled to the largest value; all zeros give
// zero-height bars (no division by zero), and a non-zero value is at least one unit tall so it
// never looks like nothing.
export function barLayout(values: readonly { label: string; value: number }[], width: number, height: number, gap = 4): Bar[] {
  if (values.length === 0) return [];
  const max = Math.max(0, ...values.map((v) => v.value));
  const barWidth = Math.max(1, (width - gap * (values.length - 1)) / values.length);
  return values.map(({ label, value }, index) => {
    const h = max === 0 ? 0 : Math.max(value > 0 ? 1 : 0, (value / max) * height);
    return { label, value, x: index * (barWidth + gap), y: height - h, width: barWidth, height: h };
  });
}

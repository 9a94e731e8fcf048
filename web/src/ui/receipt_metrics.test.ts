import { describe, expect, it } from 'vitest';
import { barLayout, durationWords, summarizeMetrics } from './receipt_metrics';

describe('reading the metrics answer', () => {
  it('reads the members it shows, in the order of the verdict words', () => {
    const summary = summarizeMetrics({
      built: 7,
      awaiting: 2,
      verdicts_30d: { on_plan: 3, off_plan: 1, fix_spec: 0, not_mine: 2 },
      median_unexplained: 1.5,
      median_time_to_verdict_seconds: null,
      verdicts_total: 4,
      gate_threshold: 100,
      zerk_checked: 5,
      zerk_not_checked: { no_check: 1 },
      zerk_alerts: { spec: 0, deterministic: 1, scope: 2 },
      zerk_quiet: 3,
      ledger_coverage: { with_oid: 9, total: 10 },
    });
    expect(summary).toMatchObject({
      built: 7,
      awaiting: 2,
      verdictsTotal: 4,
      gateThreshold: 100,
      medianUnexplained: 1.5,
      medianSecondsToVerdict: null,
      ledger: { withOid: 9, total: 10 },
      weeks: [],
    });
    expect(summary.verdicts30d.map((v) => [v.key, v.count])).toEqual([
      ['on_plan', 3],
      ['off_plan', 1],
      ['fix_spec', 0],
      ['not_mine', 2],
    ]);
    expect(summary.zerkAlerts).toEqual([
      { kind: 'deterministic', count: 1 },
      { kind: 'scope', count: 2 },
      { kind: 'spec', count: 0 },
    ]);
  });
  it.each([null, 'text', [], { built: 'many', awaiting: -1, verdicts_30d: [], median_unexplained: 'x' }])(
    'shows zeros and no medians for an answer it cannot read (%#)',
    (answer) => {
      const summary = summarizeMetrics(answer);
      expect([summary.built, summary.awaiting, summary.medianUnexplained]).toEqual([0, 0, null]);
      expect(summary.verdicts30d.every((v) => v.count === 0)).toBe(true);
    },
  );
  it('reads the weekly interrupts, oldest first, skipping a week without a start', () => {
    const weeks = [
      { week_start: '2026-01-05T00:00:00.000Z', interrupts: 2 },
      { interrupts: 9 },
      { week_start: '2026-01-12T00:00:00.000Z', interrupts: 0 },
    ];
    expect(summarizeMetrics({ ddr: { interrupts: { total: 11, weeks } } }).weeks).toEqual([
      { week_start: '2026-01-05T00:00:00.000Z', interrupts: 2 },
      { week_start: '2026-01-12T00:00:00.000Z', interrupts: 0 },
    ]);
    expect(summarizeMetrics({ weekly: { interrupts: { weeks: [weeks[0]] } } }).weeks).toHaveLength(1);
  });
});

describe('duration words', () => {
  it.each([
    [null, '—'],
    [-5, '0 s'],
    [59.9, '59 s'],
    [60, '1 min'],
    [5400, '1.5 h'],
    [86_400 * 2.25, '2.3 days'],
  ])('%s seconds → %s', (seconds, words) => {
    expect(durationWords(seconds)).toBe(words);
  });
});

describe('bar layout', () => {
  it('scales to the largest value and lines the bars up on the base', () => {
    const bars = barLayout(
      [
        { label: 'a', value: 4 },
        { label: 'b', value: 2 },
      ],
      100,
      40,
      4,
    );
    expect(bars.map((b) => [b.x, b.width, b.y, b.height])).toEqual([
      [0, 48, 0, 40],
      [52, 48, 20, 20],
    ]);
  });
  it('draws all-zero values flat and keeps a tiny value visible', () => {
    expect(barLayout([{ label: 'a', value: 0 }], 10, 10).map((b) => b.height)).toEqual([0]);
    const tiny = barLayout(
      [
        { label: 'a', value: 1000 },
        { label: 'b', value: 1 },
      ],
      10,
      10,
    );
    expect(tiny[1].height).toBe(1);
    expect(tiny[1].y).toBe(9);
  });
  it('answers no bars for no values', () => {
    expect(barLayout([], 10, 10)).toEqual([]);
  });
});

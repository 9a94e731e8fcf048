import { describe, expect, it } from 'vitest';
import {
  calibrationResetPath,
  canaryText,
  creditsText,
  dismissalsText,
  frozenText,
  percent,
  policyHealthPath,
  priorText,
} from './policy_health';

describe('policy health words', () => {
  it('shows shares as percentages and missing figures as a dash', () => {
    const cases: [number | null | undefined, string][] = [
      [0.1432165936587115, '14 %'],
      [1, '100 %'],
      [0, '0 %'],
      [null, '–'],
      [undefined, '–'],
      [Number.NaN, '–'],
    ];
    for (const [share, shown] of cases) expect(percent(share)).toBe(shown);
  });

  it('words the dismissals, the prior and the canaries, including an empty project', () => {
    expect(dismissalsText([0, 0, 0, 1])).toBe('No interruptions in the last 30 days.');
    expect(dismissalsText([3, 10, 0.10778928748621183, 0.6032267800204347])).toBe(
      '3 of 10 interruptions in the last 30 days dismissed or judged on plan (95 % interval 11 % – 60 %).',
    );
    expect(dismissalsText([1, 1, null, 1])).toContain('1 of 1 interruption in');
    expect(priorText({ prior_mean: 0.05, prior_lo: 0, prior_hi: 0.1432165936587115 })).toBe(
      '5 % expected off plan (95 % interval 0 % – 14 %)',
    );
    const none = { tpr: 0, fpr: 0, process_tpr: null, process_fpr: 0, phi: 0, n_eff: 2, n: 0 };
    expect(canaryText(none)).toBe('No judged canaries yet.');
    expect(canaryText({ ...none, tpr: 0.4, fpr: 0.1, n: 20 })).toBe(
      'Caught 40 % of the planted off-plan receipts and flagged 10 % of the clean ones, over the latest 20 canaries.',
    );
  });

  it('says why a calibration is frozen, and nothing while it counts', () => {
    expect(frozenText({ frozen: false, frozen_reason: 'recall' })).toBeNull();
    expect(frozenText({ frozen: true, frozen_reason: 'recall', frozen_at: '2025-03-01T09:30:00.000Z' })).toBe(
      'Frozen since 2025-03-01 09:30 UTC: the outside judge missed too many canaries. Your answers are not counted until you reset it.',
    );
    expect(frozenText({ frozen: true })).toBe('Frozen. Your answers are not counted until you reset it.');
    expect(frozenText({ frozen: true, frozen_reason: 'new_reason' })).toContain(': new reason.');
  });

  it('words the re-ask credits and builds the route paths with the id escaped', () => {
    expect(creditsText(0)).toBe('No credits spent re-asking agents this week.');
    expect(creditsText(null)).toBe('No credits spent re-asking agents this week.');
    expect(creditsText(3.5)).toBe('3.5 credits spent re-asking agents this week.');
    expect(policyHealthPath('a/b')).toBe('/api/v1/internal/projects/a%2Fb/policy-health');
    expect(calibrationResetPath('p 1')).toBe('/api/v1/internal/projects/p%201/policy-calibration/reset');
  });
});

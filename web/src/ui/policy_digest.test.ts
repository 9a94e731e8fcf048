import { describe, expect, it } from 'vitest';
import { bucketLine, digestReasonLabel, moveLines, rungLabel, weekLabel, type DigestItem } from './policy_digest';

const item = (over: Partial<DigestItem>): DigestItem => ({
  receipt_id: 'r1',
  task_id: 'A',
  task_name: 'Ticket A',
  rung: 'digest',
  posterior: 0.2,
  decided_at: '2026-03-03T10:00:00.000Z',
  reason: 'digest',
  was_this_drift: false,
  latest: true,
  ...over,
});

describe('policy digest words', () => {
  it('words reasons and rungs, keeping unknown words readable', () => {
    expect(digestReasonLabel('attention')).toBe('spot check: was this drift?');
    expect(digestReasonLabel('a_later_reason')).toBe('a later reason');
    expect(rungLabel('none')).toBe('not decided');
    expect(rungLabel('bypass_alert')).toBe('bypass alert');
  });

  it('lists waiting moves, marking the ones not stored yet, and nothing without moves', () => {
    const moves = [
      { path: 'src/a.rs', to_task_id: 'B', to_task_name: 'Ticket B', move_id: 'm1' },
      { path: 'src/b.rs', to_task_id: 'C', to_task_name: '', move_id: null },
    ];
    expect(moveLines(item({ moves }))).toEqual(['src/a.rs → Ticket B', 'src/b.rs → C (proposed)']);
    expect(moveLines(item({}))).toEqual([]);
  });

  it('words the bucket: full, refilling, unknown', () => {
    expect(bucketLine({ tokens: 1, next_refill: null })).toBe('interruptions left: 1 (full)');
    expect(bucketLine({ tokens: 0.256, next_refill: '2026-03-08T00:00:00.000Z' })).toBe(
      'interruptions left: 0.25, full again 2026-03-08T00:00:00.000Z',
    );
    expect(bucketLine({ tokens: null, next_refill: null })).toBe('interruptions: unknown');
    expect(weekLabel('2026-03-02T00:00:00.000Z')).toBe('2026-03-02');
  });
});

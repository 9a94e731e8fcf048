import { describe, expect, it } from 'vitest';
import { boardReasonLabel, ticketOf, verdictBody, verdictLabel } from './verdict';

describe('receipt verdict and board words', () => {
  it('sends a trimmed note, and none for a blank one', () => {
    expect(verdictBody('on_plan', '  fine  ')).toEqual({ verdict: 'on_plan', note: 'fine' });
    expect(verdictBody('fix_spec', '   ')).toEqual({ verdict: 'fix_spec', note: null });
  });

  it('words verdicts and board reasons, keeping unknown words readable', () => {
    expect(verdictLabel('off_plan')).toBe('Off plan → ticket');
    expect(verdictLabel('later_word')).toBe('later_word');
    expect(boardReasonLabel('awaiting_verdict')).toBe('waiting for your verdict');
    expect(boardReasonLabel('some_new_reason')).toBe('some new reason');
  });

  it('finds the ticket of a task on the board', () => {
    const board = [
      { task_id: 't1', state: 'orange' as const, reason: 'awaiting_verdict' },
      { task_id: 't2', state: 'grey' as const, reason: 'no_check' },
    ];
    expect(ticketOf(board, 't2')?.reason).toBe('no_check');
    expect(ticketOf(board, 't3')).toBeUndefined();
    expect(ticketOf(undefined, 't1')).toBeUndefined();
  });
});

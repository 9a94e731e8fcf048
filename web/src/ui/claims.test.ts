import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../api/errors';
import {
  type ClaimEntry,
  type FlagGroup,
  candidateTickets,
  conflictNotice,
  flagItemRequest,
  itemOpen,
  labelRequest,
  movesOfTask,
  msToTap,
  probabilityText,
} from './claims';

const claim: ClaimEntry = {
  hash: 'H',
  ticket_id: 'T',
  paths: ['src/a.rs', 'src/b.rs'],
  group: 'src/',
  provenance_class: 'agent',
  posterior: 0.2,
  justification: null,
  attention: false,
  flagged: [{ path: 'src/a.rs', p: 0.8 }],
  label_key: 'K',
};

const group: FlagGroup = {
  label_key: 'K',
  hash: 'H',
  group: 'src/',
  paths: ['src/a.rs'],
  flagged: [{ path: 'src/a.rs', p: 0.8 }],
  provenance_class: 'agent',
  justification: null,
  answer: null,
  still_there: false,
  moves: [],
};

describe('label requests', () => {
  it('sends the flagged label key, or the attention flag instead of it', () => {
    expect(labelRequest(claim, 'not_expected', 1500)).toEqual({ label: 'not_expected', ticket_id: 'T', ms_to_tap: 1500, label_key: 'K' });
    expect(labelRequest({ ...claim, attention: true }, 'expected', 10)).toEqual({ label: 'expected', ticket_id: 'T', ms_to_tap: 10, attention: true });
  });
  it('names the other ticket only with a plain not-mine label', () => {
    expect(labelRequest(claim, 'not_mine', 5, 'U').belongs_to_task_id).toBe('U');
    expect(labelRequest(claim, 'expected', 5, 'U').belongs_to_task_id).toBeUndefined();
    expect(labelRequest({ ...claim, attention: true }, 'not_mine', 5, 'U').belongs_to_task_id).toBeUndefined();
  });
  it('keeps the tap time whole and within a day', () => {
    expect([msToTap(100, 1600.4), msToTap(500, 100), msToTap(0, 1e9)]).toEqual([1500, 0, 86_400_000]);
  });
});

describe('flag item answers', () => {
  it.each([
    ['keep', null, {}],
    ['move_existing', { toTaskId: 'U' }, { to_task_id: 'U' }],
    ['move_new', { newTicketName: ' Split ' }, { new_ticket_name: ' Split ' }],
    ['move_existing', { newTicketName: 'x' }, {}],
  ] as const)('%s carries only its own target', (action, target, extra) => {
    expect(flagItemRequest(group, action, 7, target)).toEqual({ action, hash: 'H', label_key: 'K', ms_to_tap: 7, ...extra });
  });
  it('reopens an item whose files are still there after a send-back', () => {
    const answered = { ...group, answer: { action: 'send_back' as const, to_task_id: null, to_task_name: null, at: 'x' } };
    expect([itemOpen(group), itemOpen(answered), itemOpen({ ...answered, still_there: true })]).toEqual([true, false, true]);
  });
});

describe('reading answers', () => {
  it.each([
    ['{"stale":true}', /out of date/],
    ['{"flagged_changed":true,"stale":true}', /changed since/],
    ['{"nothing_to_move":true}', /nothing to move/],
  ])('explains the 409 body %s', (body, text) => {
    expect(conflictNotice(new ApiRequestError('POST', '/x', 409, body))).toMatch(text);
  });
  it('leaves other failures to the error message', () => {
    expect(conflictNotice(new ApiRequestError('PUT', '/x', 409, '{"error":{"code":"CONFLICT","message":"m"}}'))).toBeNull();
    expect(conflictNotice(new ApiRequestError('POST', '/x', 400, '{"stale":true}'))).toBeNull();
  });
  it('writes probabilities as percentages and an unknown one as a question mark', () => {
    expect([probabilityText(0.8), probabilityText(null), probabilityText(Number.NaN)]).toEqual(['80%', '?', '?']);
  });
  it('lists the waiting moves touching the task and each candidate ticket once', () => {
    const move = { id: 'M', receipt_id: 'R', path: 'p', from_task_id: 'T', to_task_id: 'U', source: 'user' as const, status: 'pending' as const, created_at: '', decided_at: null };
    expect(movesOfTask([move, { ...move, id: 'N', status: 'confirmed' }, { ...move, id: 'O', from_task_id: 'X', to_task_id: 'Y' }], 'T').map((m) => m.id)).toEqual(['M']);
    const c = (task_id: string) => ({ task_id, name: task_id, status: 'review', shared_paths: [], same_blob: false });
    expect(candidateTickets({ siblings: [c('U'), c('T')], matches: [c('U'), c('V')] }, 'T').map((x) => x.task_id)).toEqual(['U', 'V']);
  });
});

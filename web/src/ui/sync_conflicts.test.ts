import { describe, expect, it } from 'vitest';
import { conflictReason, conflictTarget, resolverNote, type SyncConflictEntry } from './sync_conflicts';

const entry = (kind: string, field: string | null, losing: string | null, winning: string | null): SyncConflictEntry => ({
  id: 'c1',
  op_id: 'dev:1',
  kind,
  entity: 'task_comment',
  entity_id: 'T1',
  field,
  losing_value: losing,
  winning_value: winning,
  losing_actor: '',
  winning_actor: 'remote',
  created_at: '2026-01-01T00:00:00.000Z',
  can_resolve: true,
  resolvable_by: 'maintainer',
});

describe('sync conflict reasons', () => {
  it.each([
    [entry('field', 'name', 'Mine', 'Theirs'), '“name” was changed here and by another member; their value “Theirs” replaced yours (“Mine”).'],
    [entry('field', 'spec', null, 'x'), '“spec” was changed here and by another member; their value “x” replaced yours (nothing).'],
    [entry('delete', null, '{"name":"x"}', null), "It was deleted here, so another member's change to it was not applied."],
    [entry('integrity', null, 'BAD_SIG', 'sync unseal: signature does not verify'), "A change from another member's device was not applied: its signature does not verify."],
    [entry('integrity', null, 'UNKNOWN_DEVICE', 'sync unseal: unknown device d'), "A change from another member's device was not applied: it was signed by a device the organisation does not list."],
    [entry('integrity', null, 'STAMP_MISS', 'x'), 'A change from another member was applied, but its verification could not be recorded.'],
    [entry('integrity', null, 'sync engine: operation names project Q', null), 'A change from another member was refused here and not applied: sync engine: operation names project Q.'],
    [entry('integrity', 'UNREADABLE', 'serialization error: bad', null), 'One of your unsent changes could not be read, so it was taken out of the outbox and will not reach the other members (serialization error: bad).'],
    [entry('rejected', 'NOT_PERMITTED', 'the room refused it', null), 'Refused by the room: your role in this project does not allow this change. Your local change stays; the other members do not have it.'],
    [entry('rejected', 'TOO_MANY_OPS', 'x', null), 'Refused by the room: too many changes were sent at once. Your local change stays; the other members do not have it.'],
  ])('%#', (conflict, words) => {
    expect(conflictReason(conflict)).toBe(words);
  });
  it('says who may resolve a conflict this member may not', () => {
    const conflict = entry('field', 'name', 'a', 'b');
    expect(resolverNote(conflict)).toBeNull();
    expect(resolverNote({ ...conflict, can_resolve: false })).toBe(
      'Only a maintainer of this project can resolve this conflict; ask one to choose what stays.',
    );
  });
  it('names the row in words', () => {
    expect(conflictTarget(entry('field', 'name', 'a', 'b'))).toBe('task comment T1');
  });
});

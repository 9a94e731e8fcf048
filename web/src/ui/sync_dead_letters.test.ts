import { describe, expect, it } from 'vitest';
import { deadLetters, type SyncConflictEntry } from './sync_dead_letters';

const entry = (kind: string, field: string | null, losing_value: string | null = '{}'): SyncConflictEntry => ({
  id: `c-${kind}-${field}`,
  op_id: 'dev:1',
  kind,
  entity: 'task_comment',
  entity_id: 'C1',
  field,
  losing_value,
  winning_value: null,
  losing_actor: 'local',
  winning_actor: 'server',
  created_at: '2026-01-01T00:00:00.000Z',
});

describe('dead-lettered operations in words', () => {
  it.each([
    ['rejected', 'NOT_PERMITTED', '{}', 'Refused by the room: your role in this project does not allow this change.'],
    ['rejected', 'TOO_LARGE', '{}', 'Refused by the room: this change is larger than the room accepts.'],
    ['rejected', 'SOMETHING_NEW', '{}', 'Refused by the room: the room refused it (SOMETHING_NEW).'],
    ['integrity', 'UNREADABLE', 'serialization error: EOF', 'This device could not read the stored change back (serialization error: EOF), so it was never sent.'],
  ])('%s %s', (kind, field, losing, start) => {
    const [view] = deadLetters([entry(kind, field, losing)]);
    expect(view.reason.startsWith(start)).toBe(true);
    expect(view.reason.endsWith('Your local change stays; the other members do not have it.')).toBe(true);
    expect(view.what).toBe('task comment C1');
  });
  it('says a refused update was taken back to the room\'s value', () => {
    const [view] = deadLetters([{ ...entry('rejected', 'TOO_LARGE'), winning_value: '{"name":"Room"}' }]);
    expect(view.reason).toBe("Refused by the room: this change is larger than the room accepts. It was taken back here too: this project holds the room's value again.");
  });
  it('leaves received-change conflicts to their own list', () => {
    expect(deadLetters([entry('field', 'name'), entry('integrity', 'BAD_SIG'), entry('delete', null)])).toEqual([]);
  });
});

// The operations of a shared project that never reached the other members, in words: those the
// room refused for good ('rejected' conflicts, by the room's code) and those this device could not
// read back from its outbox ('integrity' conflicts named UNREADABLE). The Conflicts view words the
// room's refusals with these, in the one list of the project's pending conflicts.
export interface SyncConflictEntry {
  id: string;
  op_id: string;
  kind: string;
  entity: string;
  entity_id: string;
  field: string | null;
  losing_value: string | null;
  winning_value: string | null;
  losing_actor: string;
  winning_actor: string;
  created_at: string;
}

export interface DeadLetterView {
  id: string;
  what: string; // "task T1"
  reason: string;
  when: string;
}

const kRejectReasons: Record<string, string> = {
  BAD_OP: 'the room could not read this change',
  TOO_LARGE: 'this change is larger than the room accepts',
  NOT_PERMITTED: 'your role in this project does not allow this change',
  TOO_MANY_OPS: 'too many changes were sent at once',
  BAD_SIG: "the room could not verify this device's signature",
  WRONG_DEVICE: 'the change names another device than the one that sent it',
};

const kStays = 'Your local change stays; the other members do not have it.';
// A refused update goes back to what the room holds; the conflict's winning value holds those values.
const kTakenBack = "It was taken back here too: this project holds the room's value again.";

// True for the conflicts this view words; every other kind belongs to the received-change list.
export function isDeadLetter(entry: SyncConflictEntry): boolean {
  return entry.kind === 'rejected' || (entry.kind === 'integrity' && entry.field === 'UNREADABLE');
}

export function deadLetterReason(entry: SyncConflictEntry): string {
  if (entry.kind === 'integrity') {
    const detail = entry.losing_value ? ` (${entry.losing_value})` : '';
    return `This device could not read the stored change back${detail}, so it was never sent. ${kStays}`;
  }
  const code = entry.field ?? '';
  const why = kRejectReasons[code] ?? `the room refused it (${code || 'no reason given'})`;
  return `Refused by the room: ${why}. ${entry.winning_value !== null ? kTakenBack : kStays}`;
}

export function deadLetters(entries: SyncConflictEntry[]): DeadLetterView[] {
  return entries.filter(isDeadLetter).map((entry) => ({
    id: entry.id,
    what: `${entry.entity.replace(/_/g, ' ')} ${entry.entity_id}`,
    reason: deadLetterReason(entry),
    when: entry.created_at,
  }));
}

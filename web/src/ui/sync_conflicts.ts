// A shared project's pending sync conflicts as the page words them: what happened to a change and
// why, in words a developer can act on, from the kind and values the program recorded. The room's
// refusals of this device's own changes (dead letters) are listed among them.
import { deadLetterReason } from './sync_dead_letters';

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
  // Whether this member's role lets it resolve the conflict, and the role that can.
  can_resolve: boolean;
  resolvable_by: string;
}

export interface SyncConflictsAnswer {
  conflicts: SyncConflictEntry[];
}

// Who may resolve a conflict this member cannot, in words.
export function resolverNote(conflict: SyncConflictEntry): string | null {
  if (conflict.can_resolve) return null;
  const who = conflict.resolvable_by ? `a ${conflict.resolvable_by}` : 'another member';
  return `Only ${who} of this project can resolve this conflict; ask one to choose what stays.`;
}

export const syncConflictsPath = (projectId: string) => `/api/v1/internal/sync/conflicts/${encodeURIComponent(projectId)}`;

// Why a change from another member's device could not be opened, by its integrity code.
const kUnopened: Record<string, string> = {
  MALFORMED: 'it could not be read',
  UNKNOWN_DEVICE: 'it was signed by a device the organisation does not list',
  BAD_SIG: 'its signature does not verify',
  WRONG_DEVICE: 'its id belongs to another device than the one that signed it',
  BAD_CHAIN: "it does not continue its device's chain of changes",
  UNKNOWN_KEY: 'it was sealed with an organisation key this device does not hold',
  DECRYPT: 'it could not be decrypted',
  HDR_MISMATCH: 'its contents do not match its header',
};

export const kUnreadableField = 'UNREADABLE';

const shown = (value: string | null) => (value === null ? 'nothing' : `“${value}”`);

export function conflictTarget(entry: SyncConflictEntry): string {
  return `${entry.entity.replace(/_/g, ' ')} ${entry.entity_id}`;
}

// One sentence: what happened and why.
export function conflictReason(entry: SyncConflictEntry): string {
  switch (entry.kind) {
    case 'field':
      return `“${entry.field ?? ''}” was changed here and by another member; their value ${shown(entry.winning_value)} replaced yours (${shown(entry.losing_value)}).`;
    case 'delete':
      return `It was deleted here, so another member's change to it was not applied.`;
    case 'integrity': {
      if (entry.field === kUnreadableField) {
        return `One of your unsent changes could not be read, so it was taken out of the outbox and will not reach the other members (${entry.losing_value ?? 'no detail'}).`;
      }
      if (entry.losing_value === 'STAMP_MISS') {
        return "A change from another member was applied, but its verification could not be recorded.";
      }
      const why = entry.losing_value ? kUnopened[entry.losing_value] : undefined;
      if (why) return `A change from another member's device was not applied: ${why}.`;
      return `A change from another member was refused here and not applied: ${entry.losing_value ?? 'no detail'}.`;
    }
    case 'rejected':
      return deadLetterReason(entry);
    default:
      return `${entry.kind}: ${entry.field ?? ''} ${shown(entry.losing_value)}`.trim();
  }
}

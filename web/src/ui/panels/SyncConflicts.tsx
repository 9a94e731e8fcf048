// The Conflicts section of a shared project: every pending sync conflict with what happened and
// why, newest first, with the actions its kind allows when this member's role may resolve it, and
// otherwise which role may (a refusal of an action is shown beside the conflict); kept fresh by `sync-applied`, which refreshes the list.
// Nothing for a project that is not shared.
import { syncConflictsKey, syncStatusKey } from '../../live/families';
import { EmptyState, QueryState } from '../common';
import { notify } from '../notices';
import { conflictActions, sharingPaths } from '../org_sharing';
import { useApiRead } from '../queries';
import { Refusal, useSharingAct } from '../sharing_act';
import { useSyncStatus } from '../SyncBadge';
import {
  conflictReason,
  conflictTarget,
  resolverNote,
  syncConflictsPath,
  type SyncConflictEntry,
  type SyncConflictsAnswer,
} from '../sync_conflicts';

function ConflictActions({ projectId, conflict }: { projectId: string; conflict: SyncConflictEntry }) {
  const { act, refusal } = useSharingAct<{ resolved: boolean; op_built: boolean }>(
    [syncConflictsKey(projectId), syncStatusKey(projectId)],
    (answer) =>
      notify('success', 'Conflict resolved', {
        description: answer?.op_built ? 'Your version was written back and goes to the other members.' : undefined,
      }),
  );
  const actions = conflictActions(conflict.kind);
  if (actions.length === 0) return null;
  // Actions this member's role cannot take are not offered; the conflict says who can.
  const note = resolverNote(conflict);
  if (note) return <p className="muted conflict-resolver" data-resolvable-by={conflict.resolvable_by}>{note}</p>;
  return (
    <div className="stack conflict-actions">
      <div className="button-row">
        {actions.map(({ action, label }) => (
          <button
            key={action}
            type="button"
            className="button secondary"
            data-action={action}
            disabled={act.isPending}
            onClick={() => act.mutate({ method: 'POST', path: sharingPaths.resolveConflict(conflict.id), body: { action } })}
          >
            {label}
          </button>
        ))}
      </div>
      <Refusal text={refusal} />
    </div>
  );
}

export function SyncConflicts({ projectId }: { projectId: string }) {
  const shared = Boolean(useSyncStatus(projectId).data);
  const conflicts = useApiRead<SyncConflictsAnswer>(syncConflictsKey(projectId), shared ? syncConflictsPath(projectId) : null);
  if (!shared) return <p className="muted">This project is not shared, so it has no sync conflicts.</p>;
  return (
    <QueryState query={conflicts} what="sync conflicts">
      {(answer) =>
        !answer || answer.conflicts.length === 0 ? (
          <EmptyState title="No conflicts">Every change from the other members was applied as sent.</EmptyState>
        ) : (
          <ul className="records sync-conflicts">
            {answer.conflicts.map((conflict) => (
              <li key={conflict.id} className="record" data-conflict-kind={conflict.kind} data-op-id={conflict.op_id}>
                <span className="record-title">{conflictTarget(conflict)}</span>
                <span className="record-detail">{conflictReason(conflict)}</span>
                <span className="muted">{conflict.created_at}</span>
                <ConflictActions projectId={projectId} conflict={conflict} />
              </li>
            ))}
          </ul>
        )
      }
    </QueryState>
  );
}

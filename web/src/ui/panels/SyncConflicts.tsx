// The Conflicts section of a shared project: every pending sync conflict with what happened and
// why, newest first; kept fresh by `sync-applied`, which refreshes the list. Nothing for a project
// that is not shared.
import { syncConflictsKey } from '../../live/families';
import { EmptyState, QueryState } from '../common';
import { useApiRead } from '../queries';
import { useSyncStatus } from '../SyncBadge';
import { conflictReason, conflictTarget, syncConflictsPath, type SyncConflictsAnswer } from '../sync_conflicts';

export function SyncConflicts({ projectId }: { projectId: string }) {
  const shared = Boolean(useSyncStatus(projectId).data);
  const conflicts = useApiRead<SyncConflictsAnswer>(syncConflictsKey(projectId), shared ? syncConflictsPath(projectId) : null);
  if (!shared) return <p className="muted">This project is not shared, so it has no sync conflicts.</p>;
  return (
    <QueryState query={conflicts} what="sync conflicts" later="Conflicts will appear here.">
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
              </li>
            ))}
          </ul>
        )
      }
    </QueryState>
  );
}

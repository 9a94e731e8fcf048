// The sync chip of a shared project (nothing for a project that is not shared): its status in
// words, when it tries again, what the room sent that waits, and the member's role.
import { useEffect, useState } from 'react';
import { ApiRequestError } from '../api/errors';
import { syncStatusKey } from '../live/families';
import { StatusDot } from './common';
import { useApiRead } from './queries';
import { roleText, syncStatusDetail, syncStatusPath, syncStatusWords, type SyncStatusView } from './sync_status';

export function useSyncStatus(projectId: string | null) {
  const status = useApiRead<SyncStatusView>(syncStatusKey(projectId ?? ''), projectId ? syncStatusPath(projectId) : null, {
    expected: [404],
  });
  // A project unshared since its last read answers 404: the status it had is no longer its own.
  const unshared = status.error instanceof ApiRequestError && status.error.status === 404;
  return unshared ? { ...status, data: undefined } : status;
}

export function SyncBadge({ projectId }: { projectId: string }) {
  const status = useSyncStatus(projectId);
  const [now, setNow] = useState(() => Date.now());
  const waiting = Boolean(status.data?.next_retry_at);
  useEffect(() => {
    if (!waiting) return undefined;
    // The retry countdown moves on by itself; the status comes from the program's events.
    const timer = window.setInterval(() => setNow(Date.now()), 1000);
    return () => window.clearInterval(timer);
  }, [waiting]);
  const view = status.data;
  if (!view) return null;
  const words = syncStatusWords(view, now);
  return (
    <span
      className="chip sync-badge"
      data-sync-status={view.status}
      data-sync-role={view.role_cache}
      data-sync-held={view.held_ops}
      title={syncStatusDetail(view)}
    >
      <StatusDot tone={words.tone} />
      {words.text} · {roleText(view.role_cache)}
    </span>
  );
}

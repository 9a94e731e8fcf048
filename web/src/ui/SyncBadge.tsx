// The sync chip of a shared project (nothing for a project that is not shared): its status in
// words, when it tries again, what the room sent that waits, and the member's role.
import { useEffect, useState } from 'react';
import { ApiRequestError } from '../api/errors';
import { syncStatusKey } from '../live/families';
import type { ListedProject } from '../project/guard';
import { kProjectsPath } from '../project/paths';
import { StatusDot } from './common';
import { useApiList, useApiRead } from './queries';
import { roleText, syncStatusDetail, syncStatusPath, syncStatusWords, type SyncStatusView } from './sync_status';

// Whether the project list calls the project shared; false until the list has answered.
export function listedAsShared(projects: ListedProject[] | undefined, projectId: string | null): boolean {
  return projectId !== null && (projects ?? []).some((project) => project.id === projectId && project.shared === true);
}

// A project's sync status, asked for only when the project list calls it shared (the program
// answers 404 for any other). `unlisted`: ask whatever the list says, for an organisation's
// project whose sync record may come before its project row.
export function useSyncStatus(projectId: string | null, unlisted = false) {
  const projects = useApiList<ListedProject>(['projects'], unlisted ? null : kProjectsPath);
  const ask = projectId !== null && (unlisted || listedAsShared(projects.data, projectId));
  const status = useApiRead<SyncStatusView>(syncStatusKey(projectId ?? ''), ask ? syncStatusPath(projectId!) : null, {
    expected: [404],
  });
  // A project unshared since its last read answers 404: the status it had is no longer its own.
  const unshared = !ask || (status.error instanceof ApiRequestError && status.error.status === 404);
  // Until the list answers nothing is known yet, shared or not.
  const reading = (!unlisted && projects.isPending) || (status.isPending && status.fetchStatus !== 'idle');
  return { ...status, data: unshared ? undefined : status.data, reading };
}

export function SyncBadge({ projectId, unlisted = false }: { projectId: string; unlisted?: boolean }) {
  const status = useSyncStatus(projectId, unlisted);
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
      data-sync-in-step={String(view.in_step)}
      title={syncStatusDetail(view)}
    >
      <StatusDot tone={words.tone} />
      {words.text} · {roleText(view.role_cache)}
    </span>
  );
}

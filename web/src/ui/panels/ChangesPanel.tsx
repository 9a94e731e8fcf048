// The selected project's observed changes, newest first, a page at a time: which file changed,
// how, who made it (agent, shell, git, upstream or unknown), in which agent session, for which
// ticket and in which commit. A change a late hook report credits to an agent is refreshed when the
// program says so (`entities-changed`); new changes send no event, so the list also asks again every
// few seconds, and with it whether the project's folder is still there. A record takes an `aside`
// for actions on one change; clicking it opens the change's detail and diff below it.
import { keepPreviousData, useQuery } from '@tanstack/react-query';
import { type ReactNode, useState } from 'react';
import { changesKey } from '../../live/families';
import { useServices } from '../../services';
import {
  changesPath,
  changeTime,
  changeVerb,
  kChangesPageSize,
  kChangesRefreshMs,
  type ObservedChange,
  provenanceLabel,
  shortCommit,
} from '../changes';
import { isUnreachable, useActiveProject } from '../active_project';
import { EmptyState, NeedsProject, PanelHeader, QueryState, UnreachableBadge } from '../common';
import { useSelectedProject } from '../queries';
import { TicketName, useTaskNames } from '../task_names';
import { ChangeDetail } from './ChangeDetail';
import { ChangeTools, ReviewActions } from './ChangeReview';

export function ChangeRecord({
  change,
  aside,
  open,
  onToggle,
}: {
  change: ObservedChange;
  aside?: ReactNode;
  open?: boolean;
  onToggle?: () => void;
}) {
  const commit = shortCommit(change.git_commit_hash);
  const names = useTaskNames(useSelectedProject().id);
  const title = (
    <>
      <code>{change.file_path}</code> {changeVerb(change.change_type)}
      {change.old_file_path ? ` from ${change.old_file_path}` : ''}
    </>
  );
  return (
    <li className={open ? 'record change-record open' : 'record change-record'} data-change-id={change.id} data-provenance={change.provenance_class}>
      <div className="record-main">
        {onToggle ? (
          <button type="button" className="record-title change-open" aria-expanded={open === true} onClick={onToggle}>
            {title}
          </button>
        ) : (
          <span className="record-title">{title}</span>
        )}
        <span className="record-detail">
          {changeTime(change.timestamp)}
          {change.session_id ? ` · session ${change.session_id}` : ''}
          {change.matched_task_id ? (
            <>
              {' · ticket '}
              <TicketName names={names} taskId={change.matched_task_id} />
            </>
          ) : null}
          {commit ? ` · commit ${commit}` : ''}
          {change.git_author ? ` by ${change.git_author}` : ''}
        </span>
      </div>
      <div className="change-record-side">
        <span className="badge change-provenance" title={`Recorded as ${change.provenance_class}`}>
          {provenanceLabel(change.provenance_class)}
        </span>
        {aside}
      </div>
      {open ? <ChangeDetail change={change} /> : null}
    </li>
  );
}

export function ChangeList({ projectId, aside }: { projectId: string; aside?: (change: ObservedChange) => ReactNode }) {
  const { api } = useServices();
  const [page, setPage] = useState(0);
  const [openId, setOpenId] = useState<string | null>(null);
  const changes = useQuery({
    queryKey: [...changesKey(projectId), page],
    queryFn: async () => (await api.request<ObservedChange[]>('GET', changesPath(projectId, page))) ?? [],
    placeholderData: keepPreviousData,
    refetchInterval: kChangesRefreshMs,
  });
  return (
    <QueryState query={changes} what="changes">
      {(rows) => {
        if (rows.length === 0 && page === 0) {
          return <EmptyState title="No changes yet">Changes appear here as files in the project change.</EmptyState>;
        }
        const shown = rows.slice(0, kChangesPageSize);
        return (
          <div className="stack">
            <ul className="records change-records" aria-label="Changes">
              {shown.map((change) => (
                <ChangeRecord
                  key={change.id}
                  change={change}
                  aside={aside?.(change)}
                  open={openId === change.id}
                  onToggle={() => setOpenId(openId === change.id ? null : change.id)}
                />
              ))}
            </ul>
            <div className="change-pager">
              <button type="button" className="button secondary" disabled={page === 0} onClick={() => setPage(page - 1)}>
                Newer
              </button>
              <span className="muted small">Page {page + 1}</span>
              <button
                type="button"
                className="button secondary"
                disabled={rows.length <= kChangesPageSize}
                onClick={() => setPage(page + 1)}
              >
                Older
              </button>
            </div>
          </div>
        );
      }}
    </QueryState>
  );
}

export default function ChangesPanel() {
  const { id, activated } = useSelectedProject();
  const active = useActiveProject(activated, kChangesRefreshMs);
  return (
    <div className="panel">
      <PanelHeader
        title="Changes"
        subtitle="Every file change Kestrune saw in the active project, and who made it: an agent's write, an agent's shell command, git, upstream work, or unknown."
        actions={isUnreachable(active.data, id) ? <UnreachableBadge /> : undefined}
      />
      {!id ? (
        <NeedsProject what="changes" />
      ) : (
        <div className="stack">
          <ChangeTools projectId={id} />
          <ChangeList projectId={id} aside={(change) => <ReviewActions change={change} />} />
        </div>
      )}
    </div>
  );
}

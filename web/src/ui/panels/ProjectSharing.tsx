// A project's place in the organisation: an unshared project is shared with the active organisation
// and the teams chosen; a shared one shows its sync status and the member's role, and offers to
// reconnect its sync now, to move it to another folder on this machine, and to stop sharing it here
// (after a confirmation; the organisation keeps its copy).
import { useState } from 'react';
import { syncConflictsKey, syncStatusKey } from '../../live/families';
import { ConfirmDelete, EmptyState, Row } from '../common';
import { notify } from '../notices';
import { orgKeys, readTeams, sharingPaths, shareBody } from '../org_sharing';
import { useOrgContext, useOrgTeams } from '../org_reads';
import { Refusal, SharingRead, useSharingAct } from '../sharing_act';
import { SyncBadge, useSyncStatus } from '../SyncBadge';
import { outOfStepActionLabel, type SyncStatusView } from '../sync_status';
import { FolderField } from './FolderField';
import { sayFolderNote } from './ProjectFolder';
import type { ProjectSectionProps } from './project_sections';

function ShareForm({ projectId }: { projectId: string }) {
  const context = useOrgContext();
  const org = context.data?.org ?? null;
  const teams = useOrgTeams(org !== null);
  const [chosen, setChosen] = useState<string[]>([]);
  const { act, refusal } = useSharingAct<{ cloud_project_id: string; org_id: string }>(
    [syncStatusKey(projectId), orgKeys.projects, ['projects']],
    (answer) => notify('success', 'Project shared', { description: answer ? `Shared with ${answer.org_id} as ${answer.cloud_project_id}.` : undefined }),
  );
  return (
    <SharingRead query={context} what="organisation">
      {(answer) =>
        !answer.org ? (
          <EmptyState title="No active organisation">
            Sign in with an account that belongs to an organisation to share this project with your team.
          </EmptyState>
        ) : (
          <form
            className="stack project-share"
            aria-label="Share this project"
            onSubmit={(event) => {
              event.preventDefault();
              act.mutate({ method: 'POST', path: sharingPaths.share(projectId), body: shareBody(answer.org!.org_id, chosen) });
            }}
          >
            <p>
              Share this project with <strong data-org-id={answer.org.org_id}>{answer.org.org_id}</strong>: its plan syncs to the organisation's
              members, and you become its maintainer.
            </p>
            <SharingRead query={teams} what="teams">
              {(listed) => {
                const options = readTeams(listed);
                if (options.length === 0) return <p className="muted small">The organisation has no teams; every member the organisation grants access will see it.</p>;
                return (
                  <fieldset className="stack plain-fieldset share-teams">
                    <legend>Teams that get access</legend>
                    {options.map((team) => (
                      <label key={team.id} className="check">
                        <input
                          type="checkbox"
                          data-team-id={team.id}
                          checked={chosen.includes(team.id)}
                          onChange={(event) =>
                            setChosen((now) => (event.target.checked ? [...now, team.id] : now.filter((id) => id !== team.id)))
                          }
                        />{' '}
                        {team.name}
                      </label>
                    ))}
                  </fieldset>
                );
              }}
            </SharingRead>
            <div className="button-row">
              <button type="submit" className="button" disabled={act.isPending}>
                {act.isPending ? 'Sharing…' : 'Share with the organisation'}
              </button>
            </div>
            <Refusal text={refusal} />
          </form>
        )
      }
    </SharingRead>
  );
}

function SharedProject({ projectId, view }: { projectId: string; view: SyncStatusView }) {
  const [folder, setFolder] = useState('');
  const [confirming, setConfirming] = useState(false);
  const reconnect = useSharingAct<{ spawned: boolean }>([syncStatusKey(projectId)], (answer) =>
    notify('success', answer?.spawned ? 'Sync started' : 'Sync woken', {
      description: answer?.spawned ? 'The project connects to the organisation now.' : 'Its sync was already running and tries again now.',
    }),
  );
  const move = useSharingAct<{ path?: string; folder_note?: string }>([['project'], ['projects'], syncStatusKey(projectId)], (answer) => {
    setFolder('');
    notify('success', 'Project moved', { description: answer?.path });
    sayFolderNote(answer?.folder_note);
  });
  const unshare = useSharingAct<{ unshared: boolean; pending_ops_kept: number }>(
    [syncStatusKey(projectId), syncConflictsKey(projectId), orgKeys.projects, ['projects']],
    (answer) => {
      setConfirming(false);
      const kept = answer?.pending_ops_kept ?? 0;
      notify('success', 'Project no longer shared here', {
        description: `The organisation keeps its copy; ${kept} unsent ${kept === 1 ? 'change stays' : 'changes stay'} on this computer.`,
      });
    },
  );
  return (
    <div className="stack project-shared" data-cloud-project-id={view.cloud_project_id}>
      <Row label="Sync">
        <SyncBadge projectId={projectId} />
      </Row>
      {view.status === 'offline' && view.offline_reason && (
        <Row label="Offline">
          <span data-offline-reason={view.offline_reason.cause}>
            {view.offline_reason.text[0].toUpperCase() + view.offline_reason.text.slice(1)}.
          </span>
        </Row>
      )}
      <Row label="Organisation project">
        <code>{view.cloud_project_id}</code>
      </Row>
      <Row label="Waiting to send">
        {view.pending_ops} {view.pending_ops === 1 ? 'change' : 'changes'}, {view.conflict_count} {view.conflict_count === 1 ? 'conflict' : 'conflicts'}
      </Row>
      {view.held_ops > 0 && (
        <Row label="Held back">
          <span data-sync-held-reason>
            {view.held_ops} {view.held_ops === 1 ? 'change' : 'changes'} from the room{view.held_reason ? `: ${view.held_reason}` : ''}
          </span>
        </Row>
      )}
      {(view.out_of_step ?? []).map((cause) => (
        <Row key={cause.cause} label="Not in step">
          <span className="stack" data-out-of-step={cause.cause}>
            <span data-out-of-step-text>{cause.text}</span>
            {/* A cause no new session cures (a refused change that stands here) offers nothing to press. */}
            {cause.action && (
              <span className="button-row">
                <button
                  type="button"
                  className="button secondary"
                  data-out-of-step-action={cause.action}
                  disabled={reconnect.act.isPending}
                  onClick={() => reconnect.act.mutate({ method: 'POST', path: sharingPaths.reconnect(projectId) })}
                >
                  {outOfStepActionLabel(cause.action)}
                </button>
              </span>
            )}
          </span>
        </Row>
      ))}
      <div className="button-row">
        <button
          type="button"
          className="button secondary"
          disabled={reconnect.act.isPending}
          onClick={() => reconnect.act.mutate({ method: 'POST', path: sharingPaths.reconnect(projectId) })}
        >
          Reconnect now
        </button>
      </div>
      <Refusal text={reconnect.refusal} />
      <form
        className="stack project-local-path"
        aria-label="Move to another folder"
        onSubmit={(event) => {
          event.preventDefault();
          move.act.mutate({ method: 'PUT', path: sharingPaths.localPath(projectId), body: { local_path: folder } });
        }}
      >
        <FolderField label="New folder" value={folder} onChange={setFolder} />
        <div className="button-row">
          <button type="submit" className="button secondary" disabled={move.act.isPending || folder.trim() === ''}>
            Move to this folder
          </button>
        </div>
        <Refusal text={move.refusal} />
      </form>
      <div className="button-row project-unshare">
        <ConfirmDelete
          verb="Stop sharing"
          confirming={confirming}
          onConfirmingChange={setConfirming}
          pending={unshare.act.isPending}
          onDelete={() => unshare.act.mutate({ method: 'DELETE', path: sharingPaths.share(projectId) })}
        />
      </div>
      {confirming ? (
        <p className="muted small">This computer stops syncing the project; the organisation and the other members keep it.</p>
      ) : null}
      <Refusal text={unshare.refusal} />
    </div>
  );
}

export function ProjectSharing({ projectId }: ProjectSectionProps) {
  const status = useSyncStatus(projectId);
  if (status.reading) return <p className="muted loading">Reading the project's sync…</p>;
  if (status.data) return <SharedProject projectId={projectId} view={status.data} />;
  return <ShareForm projectId={projectId} />;
}

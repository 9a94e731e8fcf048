// The organisation's projects as the gateway lists them, each marked with this computer's copy:
// a project here already opens; one the member may use is joined into a folder chosen here; one the
// member holds no capability on can be asked for. A maintainer also manages its grants and can
// archive it in the organisation (after a confirmation), which unlinks the copies here.
import { useState } from 'react';
import { syncStatusKey } from '../../live/families';
import { useServices } from '../../services';
import { ConfirmDelete, EmptyState } from '../common';
import { notify } from '../notices';
import { joinRefusalText, kOrgReadRefusals, joinBody, orgKeys, orgProjectOffer, readOrgProjects, sharingPaths, type OrgProject } from '../org_sharing';
import { useApiRead } from '../queries';
import { Refusal, SharingRead, useSharingAct } from '../sharing_act';
import { SyncBadge, useSyncStatus } from '../SyncBadge';
import { OrgGrants } from './OrgGrants';
import { FolderField } from './FolderField';
import { sayFolderNote } from './ProjectFolder';

function JoinForm({ project }: { project: OrgProject }) {
  const [folder, setFolder] = useState('');
  const { act, refusal } = useSharingAct<{ cloud_project_id: string; folder_note?: string }>(
    [orgKeys.projects, ['projects'], syncStatusKey(project.cloud_project_id)],
    (answer) => {
      notify('success', 'Project joined', { description: `${project.name ?? project.cloud_project_id} syncs into ${folder}.` });
      sayFolderNote(answer?.folder_note);
    },
    (error) => joinRefusalText(error, project),
  );
  return (
    <form
      className="stack org-join"
      aria-label={`Join ${project.name ?? project.cloud_project_id}`}
      onSubmit={(event) => {
        event.preventDefault();
        act.mutate({ method: 'POST', path: sharingPaths.join, body: joinBody(project, folder) });
      }}
    >
      <FolderField label="Folder for the project" value={folder} onChange={setFolder} />
      <div className="button-row">
        <button type="submit" className="button" disabled={act.isPending || folder.trim() === ''}>
          {act.isPending ? 'Joining…' : 'Join into this folder'}
        </button>
      </div>
      <Refusal text={refusal} />
    </form>
  );
}

// A project joined here has a sync record under its cloud id before the first sync brings its
// project row, so the list does not mark it yet: its sync chip stands in for the join.
function JoinOrJoined({ project }: { project: OrgProject }) {
  const joined = useSyncStatus(project.cloud_project_id, true);
  if (joined.reading) return null;
  if (joined.data) {
    return (
      <p className="org-joined">
        Joined: syncing to this computer. <SyncBadge projectId={project.cloud_project_id} unlisted />
      </p>
    );
  }
  return <JoinForm project={project} />;
}

function ProjectOffer({ project }: { project: OrgProject }) {
  const { selection, navigation } = useServices();
  const request = useSharingAct([orgKeys.projects, orgKeys.accessRequests], () =>
    notify('success', 'Access requested', { description: 'A maintainer of the project decides on it.' }),
  );
  const offer = orgProjectOffer(project);
  if (offer === 'open') {
    return (
      <button
        type="button"
        className="button secondary"
        onClick={() => {
          void selection.select(project.local_project_id!, project.name ?? project.local_project_id!);
          navigation.update({ panel: 'projects' });
        }}
      >
        Open here
      </button>
    );
  }
  if (offer === 'join') return <JoinOrJoined project={project} />;
  if (offer === 'requested') return <span className="badge">Access requested</span>;
  return (
    <div className="stack">
      <div className="button-row">
        <button
          type="button"
          className="button secondary"
          disabled={request.act.isPending}
          onClick={() => request.act.mutate({ method: 'POST', path: sharingPaths.requestAccess(project.cloud_project_id), body: {} })}
        >
          Request access
        </button>
      </div>
      <Refusal text={request.refusal} />
    </div>
  );
}

function ArchiveProject({ project }: { project: OrgProject }) {
  const [confirming, setConfirming] = useState(false);
  const { act, refusal } = useSharingAct<{ archived: boolean; local_unlinked: boolean; local_unlink_failed: boolean }>(
    [orgKeys.projects, ['projects'], ['sync-status']],
    (answer) => {
      setConfirming(false);
      if (answer?.local_unlink_failed) {
        notify('error', 'Project archived, but its copy here is still linked', {
          description: 'Stop sharing it from the Projects panel to finish unlinking it from the organisation.',
          sticky: true,
        });
        return;
      }
      notify('success', 'Project archived', {
        description: answer?.local_unlinked ? 'Its copy on this computer is no longer synced.' : 'The organisation no longer syncs it.',
      });
    },
  );
  return (
    <div className="stack org-archive">
      <div className="button-row">
        <ConfirmDelete
          verb="Archive"
          confirming={confirming}
          onConfirmingChange={setConfirming}
          pending={act.isPending}
          onDelete={() => act.mutate({ method: 'DELETE', path: sharingPaths.orgProject(project.cloud_project_id) })}
        />
      </div>
      {confirming ? <p className="muted small">The project is archived for the whole organisation and stops syncing everywhere.</p> : null}
      <Refusal text={refusal} />
    </div>
  );
}

function OrgProjectRow({ project }: { project: OrgProject }) {
  const [grantsOpen, setGrantsOpen] = useState(false);
  const maintainer = project.capability === 'maintainer';
  return (
    <li className="record org-project" data-cloud-project-id={project.cloud_project_id} data-offer={orgProjectOffer(project)}>
      <div className="record-main stack">
        <span className="record-title">{project.name ?? project.cloud_project_id}</span>
        <span className="record-detail">
          {project.capability ? `Your access: ${project.capability}` : 'You have no access yet'}
          {project.local_project_id ? ' · on this computer' : ''}
        </span>
        <ProjectOffer project={project} />
        {maintainer ? (
          <>
            <div className="button-row">
              <button type="button" className="button secondary" aria-expanded={grantsOpen} onClick={() => setGrantsOpen(!grantsOpen)}>
                {grantsOpen ? 'Hide access' : 'Manage access'}
              </button>
            </div>
            {grantsOpen ? <OrgGrants cloudPid={project.cloud_project_id} /> : null}
            <ArchiveProject project={project} />
          </>
        ) : null}
      </div>
    </li>
  );
}

export function OrgProjects() {
  const projects = useApiRead<unknown>(orgKeys.projects, sharingPaths.orgProjects, { expected: kOrgReadRefusals, fresh: true });
  return (
    <SharingRead query={projects} what="shared projects">
      {(answer) => {
        const list = readOrgProjects(answer);
        if (list.length === 0) {
          return <EmptyState title="No shared projects">Share a project from the Projects panel to work on it as a team.</EmptyState>;
        }
        return (
          <ul className="records org-projects">
            {list.map((project) => (
              <OrgProjectRow key={project.cloud_project_id} project={project} />
            ))}
          </ul>
        );
      }}
    </SharingRead>
  );
}

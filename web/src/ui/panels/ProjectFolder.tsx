// A project's folder, where the developer links it and starts Kestrune watching it: the folder's
// state as the project list reports it (linked and reachable, missing, or none yet) with its path
// as the repository connection holds it, "Link folder…" (the program's folder dialog, then
// `set_project_path`) and "Activate". Linking a folder to the
// selected project activates it at once: that is what the link was for.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { kNoFolderText } from '../../project/selection';
import { useServices } from '../../services';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { StatusDot } from '../common';
import { notify } from '../notices';
import { useApiRead, useSelectedProject } from '../queries';

export interface FolderState {
  id: string;
  name: string;
  reach?: 'registered' | 'unreachable' | 'orphan' | string | null;
}

// The folder dialog's refusals start with the command's own prefix; the developer reads the reason.
const kFolderRefusalPrefix = 'failed to convert folder path: ';

export function folderRefusalText(error: unknown): string {
  const text = commandErrorMessage(error);
  if (!text.startsWith(kFolderRefusalPrefix)) return text;
  const reason = text.slice(kFolderRefusalPrefix.length);
  return reason.charAt(0).toUpperCase() + reason.slice(1);
}

// A link's answer names another project whose folder holds the linked one or lies inside it: the
// link stands, and the developer is told, until they dismiss it, what the nesting means.
export function sayFolderNote(note: string | null | undefined): void {
  if (note) notify('info', "This folder nests with another project's", { description: note, sticky: true });
}

export function LinkFolderButton({ projectId, label = 'Link folder…' }: { projectId: string; label?: string }) {
  const { selection } = useServices();
  const client = useQueryClient();
  const link = useMutation({
    mutationFn: async () => {
      const path = await invoke<string | null>('select_project_directory');
      if (path === null) return null;
      const answer = await invoke<{ folder_note?: string } | null>('set_project_path', { projectId, path });
      return { path, note: answer?.folder_note };
    },
    onSuccess: (linked) => {
      if (linked === null) return;
      notify('success', 'Project folder linked', { description: linked.path });
      sayFolderNote(linked.note);
      void client.invalidateQueries({ queryKey: ['projects'] });
      void client.invalidateQueries({ queryKey: ['project'] });
      // The program's last word on the folder named the one that was gone: it is dropped at once
      // and asked again once the activation has run, not at the next periodic check.
      void client.resetQueries({ queryKey: ['active-project'] });
      if (selection.current.id === projectId) {
        void selection.activate(projectId, true).finally(() => void client.invalidateQueries({ queryKey: ['active-project'] }));
      }
    },
    onError: (error) => notify('error', "Couldn't link the folder", { description: folderRefusalText(error) }),
  });
  return (
    <button type="button" className="button secondary" disabled={link.isPending} onClick={() => link.mutate()}>
      {link.isPending ? 'Choosing a folder…' : label}
    </button>
  );
}

// Whether the project is the one Kestrune watches for this page, and how to make it so.
function Activation({ project }: { project: FolderState }) {
  const { selection } = useServices();
  const selected = useSelectedProject();
  const isSelected = selected.id === project.id;
  if (isSelected && selected.activating) return <p className="muted small">Activating…</p>;
  if (isSelected && selected.activated === project.id && !selected.activationError) {
    return (
      <p className="project-folder-active" data-activation="Active">
        <StatusDot tone="ok" /> Active: Kestrune watches this folder for your agents.
      </p>
    );
  }
  return (
    <div className="stack">
      {isSelected && selected.activationError ? (
        <p className="warn-text small" role="status">
          Not active: {selected.activationError}
        </p>
      ) : null}
      <div className="button-row">
        <button type="button" className="button" onClick={() => void selection.select(project.id, project.name)}>
          Activate
        </button>
      </div>
    </div>
  );
}

// Under the project's family, so that linking a folder reads it again.
const repoConnectionKey = (projectId: string) => ['project', projectId, 'repo-connection'];

export function ProjectFolder({ project }: { project: FolderState }) {
  const connection = useApiRead<{ path?: string }>(
    repoConnectionKey(project.id),
    project.reach === 'orphan' ? null : `/api/v1/internal/project/${encodeURIComponent(project.id)}/repo-connection`,
    { expected: [404] },
  );
  if (project.reach === undefined) return <p className="muted small">Reading the project's folder…</p>;
  if (project.reach === 'orphan') {
    return (
      <div className="stack project-folder" data-reach="orphan">
        <p>{kNoFolderText} Link its folder and Kestrune watches it for your agents.</p>
        <div className="button-row">
          <LinkFolderButton projectId={project.id} />
        </div>
      </div>
    );
  }
  return (
    <div className="stack project-folder" data-reach={project.reach ?? 'registered'}>
      <p>
        {connection.data?.path ? <code className="project-folder-path">{connection.data.path}</code> : 'Folder linked.'}{' '}
        {project.reach === 'unreachable' ? <span className="badge warn">Folder missing</span> : null}
      </p>
      {project.reach === 'unreachable' ? (
        <p className="muted small">The folder is gone (deleted or moved away). Link it again where it is now.</p>
      ) : (
        <Activation project={project} />
      )}
      <div className="button-row">
        <LinkFolderButton projectId={project.id} label="Link another folder…" />
      </div>
    </div>
  );
}

// Projects: the list with each folder's reach, creating a project (which selects it), its folder
// (linked here, and activated), its name, goal and description, the constraints, non-goals and
// tech stack the drift check holds the folder to (plan_fields.ts), its MCP token (shown once on
// demand, rotated on request) and deleting it after a confirmation. Sections other features add per
// project hang below the detail (project_sections.tsx).
import { type UseQueryResult, useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { kProjectsPath } from '../../project/paths';
import { isUnreachable, kFolderCheckMs as kActiveFolderCheckMs, settledActivation, useActiveProject } from '../active_project';
import { useServices } from '../../services';
import { Card, EmptyState, PanelHeader, QueryState, Row } from '../common';
import { notify } from '../notices';
import { useApiList, useApiRead, useSelectedProject } from '../queries';
import { SyncBadge, useSyncStatus } from '../SyncBadge';
import { readOnlyReason } from '../sync_status';
import {
  constraintsText,
  nonGoalsText,
  type ParsedField,
  parseConstraints,
  parseNonGoals,
  parseTechStack,
  techStackText,
} from '../plan_fields';
import { LinkFolderButton, ProjectFolder } from './ProjectFolder';
import { kProjectDetailSections } from './project_sections';
import { RecordHistoryButton } from './RecordHistoryButton';

interface ProjectItem {
  id: string;
  name: string;
  description: string;
  goal_statement: string;
  agent_adapter_id: string;
  created_at: string;
  owner_id: string | null;
  tech_stack?: string;
  constraints?: string;
  non_goals?: string;
  reach?: 'registered' | 'unreachable' | 'orphan';
  root?: string;
}

const kProjectPath = (id: string) => `/api/v1/internal/project/${encodeURIComponent(id)}`;
// The list says within this long that a folder was moved, renamed or deleted outside Kestrune.
const kFolderCheckMs = 5_000;

function reachText(project: ProjectItem): string {
  if (project.reach === 'unreachable') return `Folder unreachable${project.root ? `: ${project.root}` : ''}`;
  if (project.reach === 'orphan') return 'No folder linked';
  return 'Folder reachable';
}

function reachTone(project: ProjectItem): string {
  if (project.reach === 'unreachable') return 'badge warn';
  if (project.reach === 'orphan') return 'badge';
  return 'badge ok';
}

function useProjectsChanged() {
  const client = useQueryClient();
  return () => {
    void client.invalidateQueries({ queryKey: ['projects'] });
    void client.invalidateQueries({ queryKey: ['project'] });
  };
}

function CreateProjectForm({ onCreated }: { onCreated: (id: string) => void }) {
  const { api, selection } = useServices();
  const changed = useProjectsChanged();
  const [name, setName] = useState('');
  const [goal, setGoal] = useState('');
  const [error, setError] = useState<string | null>(null);
  const create = useMutation({
    mutationFn: () =>
      api.request<ProjectItem>('POST', '/api/v1/internal/project', { body: { name, goal_statement: goal }, expected: [400, 409] }),
    onSuccess: (project) => {
      setError(null);
      setName('');
      setGoal('');
      changed();
      if (!project?.id) return;
      // A new project has no folder yet: it is selected, and its detail offers to link one.
      void selection.selectWithoutFolder(project.id, project.name);
      onCreated(project.id);
    },
    onError: (failure) => setError(apiErrorMessage(failure)),
  });
  return (
    <form
      className="stack projects-create"
      onSubmit={(event) => {
        event.preventDefault();
        create.mutate();
      }}
    >
      <input className="input" aria-label="Project name" placeholder="Project name" value={name} onChange={(e) => setName(e.target.value)} />
      <input className="input" aria-label="Project goal" placeholder="Goal" value={goal} onChange={(e) => setGoal(e.target.value)} />
      <button type="submit" className="button" disabled={!name || create.isPending}>
        Create project
      </button>
      {error ? (
        <p className="warn-text small projects-create-error" role="alert">
          {error}
        </p>
      ) : null}
    </form>
  );
}

function ProjectFields({ project }: { project: ProjectItem }) {
  const { api } = useServices();
  const readOnly = readOnlyReason(useSyncStatus(project.id).data);
  const changed = useProjectsChanged();
  const [name, setName] = useState(project.name);
  const [goal, setGoal] = useState(project.goal_statement);
  const [description, setDescription] = useState(project.description);
  const [constraints, setConstraints] = useState(constraintsText(project.constraints));
  const [nonGoals, setNonGoals] = useState(nonGoalsText(project.non_goals));
  const [techStack, setTechStack] = useState(techStackText(project.tech_stack));
  const [fieldError, setFieldError] = useState<string | null>(null);
  useEffect(() => {
    setName(project.name);
    setGoal(project.goal_statement);
    setDescription(project.description);
    setConstraints(constraintsText(project.constraints));
    setNonGoals(nonGoalsText(project.non_goals));
    setTechStack(techStackText(project.tech_stack));
  }, [project.id, project.name, project.goal_statement, project.description, project.constraints, project.non_goals, project.tech_stack]);
  const save = useMutation({
    mutationFn: (plan: Record<string, string>) =>
      api.request<ProjectItem>('PUT', kProjectPath(project.id), {
        body: { name, goal_statement: goal, description, ...plan },
        expected: [400],
      }),
    onSuccess: () => {
      notify('success', 'Project saved');
      changed();
    },
    onError: (failure) => notify('error', "The project wasn't saved", { description: apiErrorMessage(failure) }),
  });
  return (
    <form
      className="stack projects-fields"
      onSubmit={(event) => {
        event.preventDefault();
        // Only a field the developer changed is sent: an untouched one keeps its stored form.
        const fields: [string, string, ParsedField | null][] = [
          ['constraints', 'Constraints', constraints === constraintsText(project.constraints) ? null : parseConstraints(constraints)],
          ['non_goals', 'Non-goals', nonGoals === nonGoalsText(project.non_goals) ? null : parseNonGoals(nonGoals)],
          ['tech_stack', 'Tech stack', techStack === techStackText(project.tech_stack) ? null : parseTechStack(techStack)],
        ];
        const plan: Record<string, string> = {};
        for (const [member, label, parsed] of fields) {
          if (parsed && !parsed.ok) {
            setFieldError(`${label}: ${parsed.error}`);
            return;
          }
          if (parsed) plan[member] = parsed.json;
        }
        setFieldError(null);
        save.mutate(plan);
      }}
    >
      <fieldset className="stack plain-fieldset" disabled={readOnly !== null} title={readOnly ?? undefined}>
        <label>
          Name
          <input className="input" aria-label="Name" value={name} onChange={(e) => setName(e.target.value)} />
        </label>
        <label>
          Goal
          <textarea className="input" aria-label="Goal" value={goal} onChange={(e) => setGoal(e.target.value)} />
        </label>
        <label>
          Description
          <textarea className="input" aria-label="Description" value={description} onChange={(e) => setDescription(e.target.value)} />
        </label>
        <label>
          Constraints
          <textarea className="input" aria-label="Constraints" rows={3} value={constraints} placeholder="No network calls | fetch\(" onChange={(e) => setConstraints(e.target.value)} />
          <span className="muted small">One per line. After " | ", a pattern the drift check searches the files for.</span>
        </label>
        <label>
          Non-goals
          <textarea className="input" aria-label="Non-goals" rows={3} value={nonGoals} placeholder="No mobile app | mobile/**, ios/**" onChange={(e) => setNonGoals(e.target.value)} />
          <span className="muted small">One per line. After " | ", the paths (globs, comma-separated) that would break it.</span>
        </label>
        <label>
          Tech stack
          <textarea className="input" aria-label="Tech stack" rows={3} value={techStack} placeholder="framework: flask@3.0.3" onChange={(e) => setTechStack(e.target.value)} />
          <span className="muted small">One per line: slot, colon, the dependency, and "@" with the version the manifests must keep.</span>
        </label>
        {fieldError ? (
          <p className="warn-text small projects-field-error" role="alert">
            {fieldError}
          </p>
        ) : null}
        <button type="submit" className="button" disabled={!name || save.isPending}>
          Save
        </button>
      </fieldset>
      {readOnly ? (
        <p className="muted read-only-reason" data-read-only-reason>
          {readOnly}
        </p>
      ) : null}
    </form>
  );
}

// The token is shown only after the developer asks, and only the answer of a rotation shows a
// new one; it never sits in the list. The program answers the token only to the page's UI
// capability (to anything else it is ""), so an empty answer means the kept capability is stale:
// it is fetched afresh and the project read once more.
function McpToken({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const [token, setToken] = useState<string | null>(null);
  useEffect(() => setToken(null), [projectId]);
  const reveal = useMutation({
    mutationFn: async () => {
      const read = () => api.request<ProjectItem & { mcp_token: string }>('GET', kProjectPath(projectId));
      const project = await read();
      if (project?.mcp_token !== '') return project;
      api.capability.forget();
      return read();
    },
    onSuccess: (project) => setToken(project?.mcp_token || null),
    onError: (failure) => notify('error', "Couldn't read the token", { description: apiErrorMessage(failure) }),
  });
  const rotate = useMutation({
    mutationFn: () => api.request<{ mcp_token: string }>('POST', `${kProjectPath(projectId)}/rotate-mcp-token`),
    onSuccess: (answer) => {
      setToken(answer?.mcp_token ?? null);
      notify('success', 'MCP token rotated', { description: 'Agents using the old token must reconnect.' });
    },
    onError: (failure) => notify('error', "The token wasn't rotated", { description: apiErrorMessage(failure) }),
  });
  return (
    <div className="stack projects-token">
      {token ? (
        <Row label="MCP token">
          <code className="projects-token-value">{token}</code>
        </Row>
      ) : (
        <p className="muted small">The MCP token lets this project's agents reach Kestrune. It is hidden until you ask.</p>
      )}
      <div className="button-row">
        <button type="button" className="button secondary" disabled={reveal.isPending} onClick={() => (token ? setToken(null) : reveal.mutate())}>
          {token ? 'Hide token' : 'Show token'}
        </button>
        <button type="button" className="button secondary" disabled={rotate.isPending} onClick={() => rotate.mutate()}>
          Rotate token
        </button>
      </div>
    </div>
  );
}

function DeleteProject({ project, reach, root, onDeleted }: { project: ProjectItem; reach?: ProjectItem['reach']; root?: string; onDeleted: () => void }) {
  const { api, selection } = useServices();
  const changed = useProjectsChanged();
  const client = useQueryClient();
  const [confirming, setConfirming] = useState(false);
  useEffect(() => setConfirming(false), [project.id]);
  // The words depend on whether the folder is there now, so the list is read again first.
  const confirm = async () => {
    await client.refetchQueries({ queryKey: ['projects'] });
    setConfirming(true);
  };
  const remove = useMutation({
    mutationFn: () => api.request('DELETE', kProjectPath(project.id)),
    onSuccess: () => {
      notify('success', 'Project deleted', { description: project.name });
      if (selection.current.id === project.id) void selection.clear('deleted', project.name);
      changed();
      onDeleted();
    },
    onError: (failure) => notify('error', "The project wasn't deleted", { description: apiErrorMessage(failure) }),
  });
  if (!confirming) {
    return (
      <button type="button" className="button danger" onClick={() => void confirm()}>
        Delete project…
      </button>
    );
  }
  return (
    <div className="stack projects-delete-confirm" role="alertdialog" aria-label="Confirm deletion">
      {reach === 'unreachable' ? (
        // Nothing can be taken out of a folder that is not there: the delete keeps a project whose
        // agents went with the folder, and leaves the plan's files wherever the folder went.
        <p className="warn-text" data-reach="unreachable">
          Delete “{project.name}” with its phases, tasks, changes and receipts? Its folder is not at {root ? <code>{root}</code> : 'its path'} any
          more (moved or renamed outside Kestrune), so Kestrune can change nothing in it. If agents were connected there, the project is
          kept until you link the folder where it is now (Link folder…), so that Kestrune can disconnect them; otherwise the project is
          deleted and the plan's files stay in the folder wherever it went. This cannot be undone.
        </p>
      ) : (
        <p className="warn-text">
          Delete “{project.name}” with its phases, tasks, changes and receipts? Kestrune disconnects the agents of its folder (it takes
          its entries out of their files) and takes the plan's files out of the folder; your own files stay as they are. This cannot be
          undone.
        </p>
      )}
      <div className="button-row">
        {reach === 'unreachable' ? <LinkFolderButton projectId={project.id} /> : null}
        <button type="button" className="button danger" disabled={remove.isPending} onClick={() => remove.mutate()}>
          Delete for good
        </button>
        <button type="button" className="button secondary" onClick={() => setConfirming(false)}>
          Cancel
        </button>
      </div>
    </div>
  );
}

function ProjectDetail({ projectId, listed, onDeleted }: { projectId: string; listed?: ProjectItem; onDeleted: () => void }) {
  const project = useApiRead<ProjectItem>(['project', projectId], kProjectPath(projectId), { expected: [404] });
  return (
    <QueryState query={project} what="project">
      {(item) =>
        item ? (
          <div className="stack projects-detail" data-project-id={item.id}>
            <Card title={item.name}>
              <Row label="Id">
                <code>{item.id}</code>
              </Row>
              <Row label="Agent adapter">{item.agent_adapter_id}</Row>
              <Row label="Created">{item.created_at}</Row>
              <Row label="Changes">
                <RecordHistoryButton entityType="project" entityId={item.id} name={item.name} />
              </Row>
              <ProjectFields project={item} />
            </Card>
            <Card title="Folder" className="project-folder-card">
              <ProjectFolder project={{ id: item.id, name: item.name, reach: listed?.reach }} />
            </Card>
            <Card title="MCP token">
              <McpToken projectId={item.id} />
            </Card>
            {kProjectDetailSections.map(({ id, title, Section }) => (
              <Card key={id} title={title} className={`project-section project-section-${id}`}>
                <Section projectId={item.id} />
              </Card>
            ))}
            <Card title="Delete">
              <DeleteProject project={item} reach={listed?.reach} root={listed?.root} onDeleted={onDeleted} />
            </Card>
          </div>
        ) : null
      }
    </QueryState>
  );
}

// The list as the panel shows it: read afresh whenever the panel is entered (what it held may be
// older than a folder renamed away since), and saying of the active project's folder what the
// project bar says, from the same answer, while the list's own reading is on its way.
function useListedProjects(): UseQueryResult<ProjectItem[]> {
  const client = useQueryClient();
  const selection = useSelectedProject();
  const active = useActiveProject(settledActivation(selection), kActiveFolderCheckMs);
  useEffect(() => {
    void client.invalidateQueries({ queryKey: ['projects'] });
  }, [client]);
  const projects = useApiList<ProjectItem>(['projects'], kProjectsPath, kFolderCheckMs);
  const goneId = selection.id && isUnreachable(active.data, selection.id) ? selection.id : null;
  const data = useMemo(
    () => projects.data?.map((project) => (project.id === goneId && project.reach !== 'unreachable' ? { ...project, reach: 'unreachable' as const } : project)),
    [projects.data, goneId],
  );
  return goneId ? ({ ...projects, data } as UseQueryResult<ProjectItem[]>) : projects;
}

export function ProjectsPanel() {
  const selected = useSelectedProject();
  const [shown, setShown] = useState<string | null>(selected.id);
  const projects = useListedProjects();
  return (
    <div className="panel">
      <PanelHeader title="Projects" subtitle="Create a project, link its folder and activate it; describe and remove projects; manage their agents' token." />
      <div className="grid">
        <Card title="All projects">
          <QueryState query={projects} what="projects">
            {(items) =>
              items.length === 0 ? (
                <EmptyState title="No projects yet">Create one below.</EmptyState>
              ) : (
                <ul className="records projects-list">
                  {items.map((project) => (
                    <li key={project.id} className={project.id === shown ? 'record selectable selected' : 'record selectable'}>
                      <button type="button" className="record-button" data-project-name={project.name} onClick={() => setShown(project.id)}>
                        <span className="record-title">{project.name}</span>
                        <span className={`${reachTone(project)} projects-reach`} data-reach={project.reach}>
                          {reachText(project)}
                        </span>
                        <SyncBadge projectId={project.id} />
                      </button>
                    </li>
                  ))}
                </ul>
              )
            }
          </QueryState>
          <div className="subsection">
            <h3>New project</h3>
            <CreateProjectForm onCreated={setShown} />
          </div>
        </Card>
        {shown ? (
          <ProjectDetail projectId={shown} listed={projects.data?.find((p) => p.id === shown)} onDeleted={() => setShown(null)} />
        ) : null}
      </div>
    </div>
  );
}

export default ProjectsPanel;

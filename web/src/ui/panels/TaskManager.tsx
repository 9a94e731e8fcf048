// The Board: the selected project's phases as sections with their tasks in board order. Phases and
// tasks are created, edited and deleted in place; a task moves up or down within its phase and
// changes status from its card; its detail shows the spec, acceptance criteria, constraints and
// comments. The active ticket (the task agents are working on) is marked. The lists follow changes
// made elsewhere through `entities-changed`.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useEffect, useId, useRef, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { activeTicketKey } from '../../live/families';
import { useServices } from '../../services';
import {
  type BoardPhase,
  type BoardTask,
  constraintsForEditing,
  kPhaseStatuses,
  kTaskStatuses,
  moveUpdates,
  nameTooLong,
  nextPhaseOrder,
  statusLabel,
} from '../board';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState } from '../common';
import { notify } from '../notices';
import { parsePathGlobs, pathGlobsText } from '../plan_fields';
import { useApiList, useApiRead, useSelectedProject } from '../queries';
import { useFocusedId } from '../record_focus';
import { ClaimsSheet } from './ClaimsSheet';
import { TaskComments } from './TaskComments';
import { ReceiptBoardChip } from './ReceiptBoardChip';
import { RecordHistoryButton } from './RecordHistoryButton';
import { TaskReceipts } from './TaskReceipts';
import './board.css';

const kInternal = '/api/v1/internal';

interface Write {
  method: string;
  path: string;
  body?: unknown;
}

// One write of the board; the lists it touches are asked again, a refusal is shown by the caller.
function useBoardWrite(projectId: string) {
  const { api } = useServices();
  const client = useQueryClient();
  return useMutation({
    mutationFn: ({ method, path, body }: Write) =>
      api.requestWithCapability<unknown>(method, `${kInternal}${path}`, { body, expected: [400, 403, 404, 409] }),
    onSettled: () => {
      void client.invalidateQueries({ queryKey: ['phases', projectId] });
      void client.invalidateQueries({ queryKey: ['tasks'] });
      void client.invalidateQueries({ queryKey: activeTicketKey(projectId) });
    },
  });
}

function WriteError({ error }: { error: unknown }) {
  if (!error) return null;
  return (
    <p className="inline-error" role="alert">
      {apiErrorMessage(error)}
    </p>
  );
}

function NameTooLong({ name }: { name: string }) {
  const said = nameTooLong(name);
  if (!said) return null;
  return (
    <p className="inline-error" role="alert" data-field="name-too-long">
      {said}
    </p>
  );
}

// The typed name stays until the program has taken it, so a refused one can be mended.
function NameForm({ label, onAdd, busy }: { label: string; onAdd: (name: string, added: () => void) => void; busy: boolean }) {
  const [name, setName] = useState('');
  const tooLong = nameTooLong(name) !== null;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (tooLong) return;
    onAdd(name, () => setName(''));
  };
  return (
    <form className="board-add" aria-label={label} onSubmit={submit}>
      <input className="input" aria-label={`${label} name`} placeholder={label} value={name} onChange={(event) => setName(event.target.value)} />
      <button type="submit" className="button secondary" disabled={busy || tooLong}>
        Add
      </button>
      <NameTooLong name={name} />
    </form>
  );
}

function TaskDetail({ task, projectId, onClose }: { task: BoardTask; projectId: string; onClose: () => void }) {
  const write = useBoardWrite(projectId);
  const [name, setName] = useState(task.name);
  const [spec, setSpec] = useState(task.spec);
  const [criteria, setCriteria] = useState(task.acceptance_criteria);
  const [constraints, setConstraints] = useState(constraintsForEditing(task.constraints));
  const save = (event: FormEvent) => {
    event.preventDefault();
    write.mutate({
      method: 'PUT',
      path: `/task/${encodeURIComponent(task.id)}`,
      body: { name, spec, acceptance_criteria: criteria, constraints },
    }, { onSuccess: () => notify('success', 'Task saved', { description: name }) });
  };
  const remove = () => {
    if (!window.confirm(`Delete the task "${task.name}"?`)) return;
    write.mutate({ method: 'DELETE', path: `/task/${encodeURIComponent(task.id)}` }, { onSuccess: onClose });
  };
  return (
    <section className="task-detail" aria-label={`Task ${task.name}`}>
      <form className="task-detail-form" onSubmit={save}>
        <label className="board-field">
          <span>Name</span>
          <input className="input" value={name} onChange={(event) => setName(event.target.value)} />
        </label>
        <NameTooLong name={name} />
        <label className="board-field">
          <span>Spec</span>
          <textarea className="input" rows={4} value={spec} onChange={(event) => setSpec(event.target.value)} />
        </label>
        <label className="board-field">
          <span>Acceptance criteria</span>
          <textarea className="input" rows={3} value={criteria} onChange={(event) => setCriteria(event.target.value)} />
        </label>
        <label className="board-field">
          <span>Constraints (one per line)</span>
          <textarea className="input" rows={3} value={constraints} onChange={(event) => setConstraints(event.target.value)} />
        </label>
        <WriteError error={write.error} />
        <div className="button-row">
          <button type="submit" className="button" disabled={write.isPending || nameTooLong(name) !== null}>
            Save task
          </button>
          <button type="button" className="button danger" onClick={remove} disabled={write.isPending}>
            Delete task
          </button>
          <RecordHistoryButton entityType="task" entityId={task.id} name={task.name} />
          <button type="button" className="button secondary" onClick={onClose}>
            Close
          </button>
        </div>
      </form>
      {/* Comments: the comments view mounts here. */}
      <div className="task-comments-slot" data-slot="task-comments">
        <h3>Comments</h3>
        <TaskComments taskId={task.id} />
      </div>
      <div className="task-receipts-slot" data-slot="task-receipts">
        <h3>Receipts</h3>
        <TaskReceipts taskId={task.id} />
      </div>
      <div className="task-receipts-slot" data-slot="task-claims">
        <h3>Claims</h3>
        <ClaimsSheet taskId={task.id} projectId={projectId} />
      </div>
    </section>
  );
}

function TaskCard({
  task,
  index,
  tasks,
  active,
  open,
  onOpen,
  focused,
  projectId,
}: {
  task: BoardTask;
  index: number;
  tasks: BoardTask[];
  active: boolean;
  open: boolean;
  onOpen: (id: string | null) => void;
  focused: boolean;
  projectId: string;
}) {
  const write = useBoardWrite(projectId);
  const cardRef = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (focused) cardRef.current?.scrollIntoView({ block: 'center' });
  }, [focused]);
  const move = (step: -1 | 1) => {
    const updates = moveUpdates(tasks, index, step);
    if (updates.length === 0) return;
    write.mutate({ method: 'PUT', path: `/phase/${encodeURIComponent(task.phase_id)}/tasks/reorder`, body: { updates } });
  };
  const setStatus = (status: string) =>
    write.mutate({ method: 'PUT', path: `/task/${encodeURIComponent(task.id)}`, body: { status } });
  return (
    <li
      ref={cardRef}
      className={`record task-card${active ? ' active-ticket' : ''}${focused ? ' focused' : ''}`}
      aria-current={focused ? 'true' : undefined}
      data-task-id={task.id}
      data-status={task.status}
    >
      <div className="task-card-row">
        <button type="button" className="record-button task-open" onClick={() => onOpen(open ? null : task.id)} aria-expanded={open}>
          <span className="record-title">{task.name}</span>
          {active ? <span className="chip active-chip">Active ticket</span> : null}
          <ReceiptBoardChip projectId={projectId} taskId={task.id} />
        </button>
        <div className="task-card-side">
          <select className="input" aria-label={`Status of ${task.name}`} value={task.status} onChange={(event) => setStatus(event.target.value)}>
            {kTaskStatuses.map((status) => (
              <option key={status} value={status}>
                {statusLabel(status)}
              </option>
            ))}
          </select>
          <button type="button" className="button secondary" aria-label={`Move ${task.name} up`} disabled={index === 0 || write.isPending} onClick={() => move(-1)}>
            ↑
          </button>
          <button
            type="button"
            className="button secondary"
            aria-label={`Move ${task.name} down`}
            disabled={index === tasks.length - 1 || write.isPending}
            onClick={() => move(1)}
          >
            ↓
          </button>
        </div>
      </div>
      <WriteError error={write.error} />
      {open ? <TaskDetail key={task.updated_at} task={task} projectId={projectId} onClose={() => onOpen(null)} /> : null}
    </li>
  );
}

function PhaseHead({ phase, projectId }: { phase: BoardPhase; projectId: string }) {
  const write = useBoardWrite(projectId);
  const [editing, setEditing] = useState(false);
  const [name, setName] = useState(phase.name);
  const [globs, setGlobs] = useState(pathGlobsText(phase.path_globs));
  const fieldId = useId();
  const path = `/phase/${encodeURIComponent(phase.id)}`;
  const startEditing = () => {
    setName(phase.name);
    setGlobs(pathGlobsText(phase.path_globs));
    setEditing(true);
  };
  const save = (event: FormEvent) => {
    event.preventDefault();
    const parsed = parsePathGlobs(globs);
    const body: Record<string, unknown> = { name };
    // Untouched globs keep their stored form.
    if (parsed.ok && globs !== pathGlobsText(phase.path_globs)) body.path_globs = parsed.json;
    write.mutate(
      { method: 'PUT', path, body },
      {
        onSuccess: () => {
          setEditing(false);
          notify('success', 'Phase saved', { description: name });
        },
      },
    );
  };
  const remove = () => {
    if (!window.confirm(`Delete the phase "${phase.name}" and all its tasks?`)) return;
    write.mutate({ method: 'DELETE', path });
  };
  return (
    <div className="phase-head">
      {editing ? (
        <form className="stack phase-edit" aria-label={`Edit ${phase.name}`} onSubmit={save}>
          <div className="board-field">
            <label htmlFor={`${fieldId}-name`}>Phase name</label>
            <input id={`${fieldId}-name`} className="input" value={name} onChange={(event) => setName(event.target.value)} />
            <NameTooLong name={name} />
          </div>
          <div className="board-field">
            <label htmlFor={`${fieldId}-globs`}>Path globs (one per line)</label>
            <textarea
              id={`${fieldId}-globs`}
              className="input"
              rows={3}
              placeholder="src/parser/**"
              aria-describedby={`${fieldId}-globs-help`}
              value={globs}
              onChange={(event) => setGlobs(event.target.value)}
            />
            <span id={`${fieldId}-globs-help`} className="muted small">
              While the phase is active, the drift check reports changed files outside these paths.
            </span>
          </div>
          <div className="button-row">
            <button type="submit" className="button" disabled={write.isPending || nameTooLong(name) !== null}>
              Save
            </button>
            <button type="button" className="button secondary" onClick={() => setEditing(false)}>
              Cancel
            </button>
          </div>
        </form>
      ) : (
        <div className="button-row">
          <select
            className="input"
            aria-label={`Status of phase ${phase.name}`}
            value={phase.status}
            onChange={(event) => write.mutate({ method: 'PUT', path, body: { status: event.target.value } })}
          >
            {kPhaseStatuses.map((status) => (
              <option key={status} value={status}>
                {statusLabel(status)}
              </option>
            ))}
          </select>
          <button type="button" className="button secondary" onClick={startEditing}>
            Edit phase
          </button>
          <button type="button" className="button danger" onClick={remove} disabled={write.isPending}>
            Delete phase
          </button>
        </div>
      )}
      <WriteError error={write.error} />
    </div>
  );
}

function PhaseSection({ phase, projectId, activeTaskId }: { phase: BoardPhase; projectId: string; activeTaskId: string | null }) {
  const tasks = useApiList<BoardTask>(['tasks', phase.id], `${kInternal}/phase/${encodeURIComponent(phase.id)}/tasks`);
  const write = useBoardWrite(projectId);
  // A task opened from elsewhere (a search hit) shows its detail; it is in one phase only.
  const focusedId = useFocusedId('task');
  const [openId, setOpenId] = useState<string | null>(focusedId);
  const add = (name: string, added: () => void) =>
    write.mutate({ method: 'POST', path: '/task', body: { phase_id: phase.id, name } }, { onSuccess: added });
  return (
    <section className="phase-section" aria-label={`Phase ${phase.name}`} data-phase-id={phase.id}>
      <Card title={phase.name} aside={<PhaseHead phase={phase} projectId={projectId} />}>
        <QueryState query={tasks} what="tasks">
          {(items) =>
            items.length === 0 ? (
              <p className="muted small">No tasks in this phase.</p>
            ) : (
              <ul className="records" aria-label={`Tasks of ${phase.name}`}>
                {items.map((task, index) => (
                  <TaskCard
                    key={task.id}
                    task={task}
                    index={index}
                    tasks={items}
                    active={task.id === activeTaskId}
                    open={openId === task.id}
                    onOpen={setOpenId}
                    focused={task.id === focusedId}
                    projectId={projectId}
                  />
                ))}
              </ul>
            )
          }
        </QueryState>
        <NameForm label="New task" onAdd={add} busy={write.isPending} />
        <WriteError error={write.error} />
      </Card>
    </section>
  );
}

export function TaskManager() {
  const { id } = useSelectedProject();
  const project = id ? encodeURIComponent(id) : null;
  const ticket = useApiRead<{ task?: BoardTask | null }>(
    activeTicketKey(id ?? ''),
    project ? `${kInternal}/projects/${project}/active-ticket` : null,
  );
  const phases = useApiList<BoardPhase>(['phases', id], project ? `${kInternal}/project/${project}/phases` : null);
  const write = useBoardWrite(id ?? '');
  const activeTask = ticket.data?.task ?? null;
  const addPhase = (name: string, added: () => void) => {
    write.mutate(
      { method: 'POST', path: '/phase', body: { project_id: id, name, phase_order: nextPhaseOrder(phases.data ?? []) } },
      { onSuccess: added },
    );
  };
  return (
    <div className="panel board">
      <PanelHeader title="Board" subtitle="The plan's phases and their tasks; what the agents are working on is marked." />
      {!id ? (
        <NeedsProject what="board" />
      ) : (
        <div className="stack">
          <Card title="Active ticket">
            {activeTask ? (
              <p className="active-ticket-name">
                <span className="chip active-chip">Active</span> {activeTask.name}
              </p>
            ) : (
              <p className="muted small">No task is active. Starting a task makes it the active ticket.</p>
            )}
          </Card>
          <QueryState query={phases} what="phases">
            {(items) =>
              items.length === 0 ? (
                <EmptyState title="No phases yet">Add a phase to start planning its tasks.</EmptyState>
              ) : (
                <>
                  {items.map((phase) => (
                    <PhaseSection key={phase.id} phase={phase} projectId={id} activeTaskId={activeTask?.id ?? null} />
                  ))}
                </>
              )
            }
          </QueryState>
          <NameForm label="New phase" onAdd={addPhase} busy={write.isPending} />
          <WriteError error={write.error} />
        </div>
      )}
    </div>
  );
}

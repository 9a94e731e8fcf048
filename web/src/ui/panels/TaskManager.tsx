// The task board's first view: the ticket agents are working on, then the tasks of each phase.
import { NeedsProject, PanelHeader, QueryState, RecordList, EmptyState, Card } from '../common';
import { useApiList, useApiRead, useSelectedProject } from '../queries';

function PhaseTasks({ phase }: { phase: Record<string, unknown> }) {
  const phaseId = String(phase.id ?? '');
  const tasks = useApiList<unknown>(['tasks', phaseId], phaseId ? `/api/v1/internal/phase/${encodeURIComponent(phaseId)}/tasks` : null);
  return (
    <Card title={String(phase.name ?? phase.title ?? phaseId)}>
      <QueryState query={tasks} what="tasks" later="The phase's tasks will appear here.">
        {(items) => <RecordList items={items} empty={<p className="muted small">No tasks in this phase.</p>} />}
      </QueryState>
    </Card>
  );
}

export function TaskManager() {
  const { id } = useSelectedProject();
  const project = id ? encodeURIComponent(id) : null;
  const ticket = useApiRead<{ task?: Record<string, unknown> | null }>(
    ['active-ticket', id],
    project ? `/api/v1/internal/projects/${project}/active-ticket` : null,
  );
  const phases = useApiList<Record<string, unknown>>(['phases', id], project ? `/api/v1/internal/project/${project}/phases` : null);
  return (
    <div className="panel">
      <PanelHeader title="Tasks" subtitle="What the agents are working on, and what is next." />
      {!id ? (
        <NeedsProject what="tasks" />
      ) : (
        <div className="stack">
          <Card title="Active ticket">
            <QueryState query={ticket} what="active ticket" later="The task your agents are working on right now will appear here.">
              {(value) =>
                value?.task ? (
                  <RecordList items={[value.task]} empty={null} />
                ) : (
                  <p className="muted small">No task is active. Agents pick one up when they start work.</p>
                )
              }
            </QueryState>
          </Card>
          <QueryState query={phases} what="tasks" later="Each phase's tasks, ready to reorder and assign, will appear here.">
            {(items) =>
              items.length === 0 ? (
                <EmptyState title="No tasks yet">Plan a phase first; its tasks appear here.</EmptyState>
              ) : (
                <>
                  {items.map((phase) => (
                    <PhaseTasks key={String(phase.id)} phase={phase} />
                  ))}
                </>
              )
            }
          </QueryState>
        </div>
      )}
    </div>
  );
}

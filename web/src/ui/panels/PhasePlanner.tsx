// The project's phases in plan order, and a form that adds one after the last.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { type BoardPhase, nextPhaseOrder } from '../board';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState, RecordList } from '../common';
import { notify } from '../notices';
import { useApiList, useSelectedProject } from '../queries';
import { useFocusedId } from '../record_focus';

function NewPhaseForm({ projectId, phases }: { projectId: string; phases: readonly BoardPhase[] }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [name, setName] = useState('');
  const [description, setDescription] = useState('');
  const add = useMutation({
    mutationFn: () =>
      api.requestWithCapability('POST', '/api/v1/internal/phase', {
        body: { project_id: projectId, name: name.trim(), description, phase_order: nextPhaseOrder(phases) },
        expected: [400, 403, 404, 409],
      }),
    onSuccess: () => {
      notify('success', 'Phase added', { description: name.trim() });
      setName('');
      setDescription('');
      void client.invalidateQueries({ queryKey: ['phases', projectId] });
    },
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (name.trim()) add.mutate();
  };
  return (
    <form className="stack phase-new" aria-label="New phase" onSubmit={submit}>
      <label className="board-field">
        <span>Name</span>
        <input className="input" aria-label="Phase name" placeholder="Parser" value={name} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="board-field">
        <span>Description</span>
        <textarea
          className="input"
          aria-label="Phase description"
          rows={2}
          placeholder="What this phase delivers"
          value={description}
          onChange={(e) => setDescription(e.target.value)}
        />
      </label>
      {add.error ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(add.error)}
        </p>
      ) : null}
      <div className="button-row">
        <button type="submit" className="button" disabled={!name.trim() || add.isPending}>
          Add phase
        </button>
      </div>
    </form>
  );
}

export function PhasePlanner() {
  const { id } = useSelectedProject();
  const focusedId = useFocusedId('phase');
  const phases = useApiList<BoardPhase>(['phases', id], id ? `/api/v1/internal/project/${encodeURIComponent(id)}/phases` : null);
  return (
    <div className="panel">
      <PanelHeader title="Phases" subtitle="The plan of the selected project, phase by phase; the Board holds each phase's tasks." />
      {!id ? (
        <NeedsProject what="phases" />
      ) : (
        <div className="stack">
          <QueryState query={phases} what="phases">
            {(items) => (
              <RecordList
                items={items}
                selectedId={focusedId}
                historyKind="phase"
                empty={<EmptyState title="No phases yet">Add the first one below; you or your agents plan its tasks on the Board.</EmptyState>}
              />
            )}
          </QueryState>
          <Card title="New phase">
            <NewPhaseForm projectId={id} phases={phases.data ?? []} />
          </Card>
        </div>
      )}
    </div>
  );
}

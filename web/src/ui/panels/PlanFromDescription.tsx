// "Plan from description": the assistant breaks a feature description into proposed phases, and
// the developer accepts the ones they want into the board.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card } from '../common';
import { kAssistantNeedsGateway } from '../assistant_stream';
import { useSelectedProject } from '../queries';
import { useObservable } from '../store';

const kInternal = '/api/v1/internal';

export interface ProposedPhase {
  name: string;
  phase_order: number;
  description: string;
  tasks: string[];
  dependencies: string[];
  deliverables: string[];
  acceptance_criteria: string[];
}

export function PlanFromDescription() {
  const { api, shell } = useServices();
  const { healthKnown, gatewayConfigured } = useObservable(shell);
  const noGateway = healthKnown && !gatewayConfigured;
  const client = useQueryClient();
  const projectId = useSelectedProject().id;
  const [description, setDescription] = useState('');
  const [accepted, setAccepted] = useState<Set<string>>(new Set());
  const plan = useMutation({
    mutationFn: () =>
      api.request<{ phases: ProposedPhase[] }>('POST', `${kInternal}/llm/spec-decompose`, {
        body: { feature_description: description, tech_stack: null, constraints: [], existing_phases: [] },
        expected: [401, 429, 500, 502, 503, 504],
      }),
    onSuccess: () => setAccepted(new Set()),
  });
  const accept = useMutation({
    mutationFn: (phase: ProposedPhase) =>
      api.requestWithCapability('POST', `${kInternal}/phase`, {
        body: {
          project_id: projectId,
          name: phase.name,
          phase_order: phase.phase_order,
          description: phase.description,
          acceptance_criteria: phase.acceptance_criteria.join('\n'),
          deliverables: JSON.stringify(phase.deliverables),
          dependencies: JSON.stringify(phase.dependencies),
        },
        expected: [400, 403, 404, 409],
      }),
    onSuccess: (_answer, phase) => {
      setAccepted((done) => new Set(done).add(phase.name));
      void client.invalidateQueries({ queryKey: ['phases', projectId] });
    },
  });
  const phases = plan.data?.phases ?? [];
  return (
    <Card title="Plan from description">
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (description.trim() !== '' && !noGateway) plan.mutate();
        }}
      >
        <label className="field">
          <span>Describe the feature</span>
          <textarea
            aria-label="Feature description"
            value={description}
            rows={4}
            onChange={(event) => setDescription(event.target.value)}
          />
        </label>
        <button
          type="submit"
          className="button"
          disabled={plan.isPending || description.trim() === '' || noGateway}
          title={noGateway ? kAssistantNeedsGateway : undefined}
        >
          {plan.isPending ? 'Planning…' : 'Plan from description'}
        </button>
        {noGateway ? (
          <p className="muted small" data-field="assistant-no-gateway">
            {kAssistantNeedsGateway}
          </p>
        ) : null}
      </form>
      {plan.isError ? (
        <p className="inline-error" role="alert">
          The assistant couldn't plan this: {apiErrorMessage(plan.error)}
        </p>
      ) : null}
      {accept.isError ? (
        <p className="inline-error" role="alert">
          The phase wasn't added: {apiErrorMessage(accept.error)}
        </p>
      ) : null}
      {plan.isSuccess && phases.length === 0 ? <p className="muted">The assistant proposed no phases.</p> : null}
      {phases.length > 0 ? (
        <ol className="proposed-phases" aria-label="Proposed phases">
          {phases.map((phase) => (
            <li key={`${phase.phase_order}-${phase.name}`}>
              <strong>{phase.name}</strong> <span className="muted">#{phase.phase_order}</span>
              <p>{phase.description}</p>
              {phase.tasks.length > 0 ? (
                <ul>
                  {phase.tasks.map((task) => (
                    <li key={task}>{task}</li>
                  ))}
                </ul>
              ) : null}
              {accepted.has(phase.name) ? (
                <span className="muted">Added to the board</span>
              ) : (
                <button
                  type="button"
                  className="button secondary"
                  disabled={projectId === null || accept.isPending}
                  title={projectId === null ? 'Choose a project first' : undefined}
                  onClick={() => accept.mutate(phase)}
                >
                  Add to board
                </button>
              )}
            </li>
          ))}
        </ol>
      ) : null}
    </Card>
  );
}

// The project's decision log: what was decided and why, logged by the developer or by agents, and
// what each decision forbids (the enforcement checks read that list). Newest first.
import './hooks.css';
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, ConfirmDelete, EmptyState, QueryState } from '../common';
import { useApiList } from '../queries';
import { RecordHistoryButton } from './RecordHistoryButton';

export interface Decision {
  id: string;
  project_id: string;
  task_id: string | null;
  decision: string;
  rationale: string;
  alternatives_considered: string;
  made_by: 'user' | 'agent';
  agent_name: string | null;
  created_at: string;
  forbids: string; // the text of a JSON array of strings
}

export const decisionsKey = (projectId: string) => ['decisions', projectId] as const;

// The forbidden items of a decision, one per element; a stored text that is not an array of
// strings shows as itself.
export function forbiddenItems(forbids: string): string[] {
  try {
    const parsed: unknown = JSON.parse(forbids);
    if (Array.isArray(parsed) && parsed.every((item) => typeof item === 'string')) return parsed as string[];
  } catch {
    // shown as stored below
  }
  return [forbids];
}

// One item per non-blank line, as the JSON text the log stores.
export function forbidsText(lines: string): string {
  return JSON.stringify(
    lines
      .split('\n')
      .map((line) => line.trim())
      .filter((line) => line.length > 0),
  );
}

function useDecisionWrite(projectId: string, onDone: () => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: Record<string, unknown> }) =>
      api.requestWithCapability<Decision>(method, path, { body, expected: [400, 403, 404, 409] }),
    onSuccess: () => {
      setRefusal(null);
      void client.invalidateQueries({ queryKey: decisionsKey(projectId) });
      onDone();
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  return { write, refusal };
}

function NewDecision({ projectId }: { projectId: string }) {
  const [decision, setDecision] = useState('');
  const [rationale, setRationale] = useState('');
  const [alternatives, setAlternatives] = useState('');
  const { write, refusal } = useDecisionWrite(projectId, () => {
    setDecision('');
    setRationale('');
    setAlternatives('');
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    write.mutate({
      method: 'POST',
      path: '/api/v1/internal/decision',
      body: { project_id: projectId, decision, rationale, alternatives_considered: alternatives },
    });
  };
  return (
    <Card title="Log a decision">
      <form className="decision-form" aria-label="Log a decision" onSubmit={submit}>
        <label htmlFor="decision-text">Decision</label>
        <input id="decision-text" className="input" value={decision} onChange={(event) => setDecision(event.target.value)} />
        <label htmlFor="decision-rationale">Why</label>
        <textarea id="decision-rationale" className="input" rows={3} value={rationale} onChange={(event) => setRationale(event.target.value)} />
        <label htmlFor="decision-alternatives">Alternatives considered</label>
        <textarea
          id="decision-alternatives"
          className="input"
          rows={2}
          value={alternatives}
          onChange={(event) => setAlternatives(event.target.value)}
        />
        {refusal ? (
          <p className="inline-error" role="alert">
            {refusal}
          </p>
        ) : null}
        <button type="submit" className="button" disabled={write.isPending || decision.trim().length === 0}>
          {write.isPending ? 'Logging…' : 'Log decision'}
        </button>
      </form>
    </Card>
  );
}

function DecisionRecord({ projectId, item }: { projectId: string; item: Decision }) {
  const [editing, setEditing] = useState<string | null>(null);
  const [confirming, setConfirming] = useState(false);
  const path = `/api/v1/internal/decision/${encodeURIComponent(item.id)}`;
  const { write, refusal } = useDecisionWrite(projectId, () => {
    setEditing(null);
    setConfirming(false);
  });
  const forbidden = forbiddenItems(item.forbids);
  const author = item.made_by === 'agent' ? `agent${item.agent_name ? ` ${item.agent_name}` : ''}` : 'you';
  return (
    <li className="record decision-record" data-decision-id={item.id}>
      <div className="record-main">
        <span className="record-title">{item.decision}</span>
        {item.rationale ? <span className="record-detail">{item.rationale}</span> : null}
        {item.alternatives_considered ? <span className="record-detail">Considered: {item.alternatives_considered}</span> : null}
        <span className="record-detail muted">
          By {author} · {item.created_at}
        </span>
        {editing !== null ? (
          <form
            className="decision-forbids-form"
            aria-label="Edit what this decision forbids"
            onSubmit={(event) => {
              event.preventDefault();
              write.mutate({ method: 'PUT', path, body: { forbids: forbidsText(editing) } });
            }}
          >
            <label htmlFor={`forbids-${item.id}`}>Forbids, one per line</label>
            <textarea id={`forbids-${item.id}`} className="input" value={editing} onChange={(event) => setEditing(event.target.value)} />
            <button type="submit" className="button" disabled={write.isPending}>
              Save forbids
            </button>
            <button type="button" className="button secondary" onClick={() => setEditing(null)}>
              Cancel
            </button>
          </form>
        ) : (
          <span className="record-detail decision-forbids">
            {forbidden.length > 0 ? `Forbids: ${forbidden.join(', ')}` : 'Forbids nothing'}
          </span>
        )}
        {refusal ? (
          <p className="warn-text small" role="alert">
            {refusal}
          </p>
        ) : null}
      </div>
      <div className="hook-record-side">
        {editing === null ? (
          <button type="button" className="button secondary" onClick={() => setEditing(forbidden.join('\n'))}>
            Edit forbids
          </button>
        ) : null}
        <ConfirmDelete confirming={confirming} onConfirmingChange={setConfirming} pending={write.isPending} onDelete={() => write.mutate({ method: 'DELETE', path })} />
        <RecordHistoryButton entityType="decision" entityId={item.id} name={item.decision} />
      </div>
    </li>
  );
}

export default function Decisions({ projectId }: { projectId: string }) {
  const decisions = useApiList<Decision>(decisionsKey(projectId), `/api/v1/internal/project/${encodeURIComponent(projectId)}/decisions`);
  return (
    <>
      <NewDecision projectId={projectId} />
      <QueryState query={decisions} what="decisions">
        {(items) =>
          items.length === 0 ? (
            <EmptyState title="No decisions yet">Decisions you and your agents log for this project appear here.</EmptyState>
          ) : (
            <ul className="records decision-list" aria-label="Decisions">
              {items.map((item) => (
                <DecisionRecord key={item.id} projectId={projectId} item={item} />
              ))}
            </ul>
          )
        }
      </QueryState>
    </>
  );
}

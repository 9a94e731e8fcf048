// Context edges in the Spec panel: a node's edges (manual ones drawn and deleted here, automatic
// ones with their confidence and the signals behind them), and the project's pending change
// proposals with the derivation's "Derive now". The program's refusals are shown as it words them.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, ConfirmDelete, EmptyState, QueryState } from '../common';
import {
  confidenceLabel,
  type ContextEdge,
  type DeriveSummary,
  deriveSummaryRows,
  edgeSentence,
  type EdgeChangeEvent,
  kRelationships,
  originLabel,
  outcomeText,
  proposalActionLabel,
  proposalSentence,
  relationshipLabel,
  signalSummaries,
} from '../context_edges';
import './context_edges.css';

interface NamedNode {
  id: string;
  name: string;
}

// Under the node list's key, so that a node written or deleted renames the edges too.
const namesKey = (projectId: string) => ['contextNodes', projectId, 'names'] as const;
const edgesKey = (projectId: string, nodeId: string) => ['contextEdges', projectId, nodeId] as const;
const proposalsKey = (projectId: string) => ['edgeChanges', projectId] as const;

// Every node of the project by id: the edges name the other end, and a new edge picks it.
export function useNodeNames(projectId: string) {
  const { api } = useServices();
  const nodes = useQuery({
    queryKey: namesKey(projectId),
    queryFn: () => api.readAllPages<NamedNode>(`/api/v1/internal/project/${encodeURIComponent(projectId)}/context-nodes`),
  });
  const list = nodes.data ?? [];
  return { list, names: new Map(list.map((node) => [node.id, node.name])) };
}

function useEdgeWrite(projectId: string, onDone: () => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: Record<string, unknown> }) =>
      api.requestWithCapability<unknown>(method, path, { body, expected: [400, 403, 404, 409, 500] }),
    onSuccess: () => {
      setRefusal(null);
      // Both ends list an edge, and a proposal may name it.
      void client.invalidateQueries({ queryKey: ['contextEdges', projectId] });
      void client.invalidateQueries({ queryKey: proposalsKey(projectId) });
      onDone();
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  return { write, refusal };
}

function Signals({ signalsJson }: { signalsJson: string }) {
  const summaries = signalSummaries(signalsJson);
  if (summaries.length === 0) return null;
  return (
    <ul className="edge-signals" aria-label="Signals">
      {summaries.map((signal) => (
        <li key={signal.name || signal.label} data-signal={signal.name}>
          <span className="signal-name">{signal.label}</span>
          {signal.score !== null ? <span className="signal-score"> score {signal.score}</span> : null}
          {signal.evidence.length > 0 ? (
            <ul className="signal-evidence">
              {signal.evidence.map((line, index) => (
                <li key={index}>{line}</li>
              ))}
            </ul>
          ) : null}
        </li>
      ))}
    </ul>
  );
}

function EdgeRow({ projectId, nodeId, edge, names }: { projectId: string; nodeId: string; edge: ContextEdge; names: ReadonlyMap<string, string> }) {
  const [confirming, setConfirming] = useState(false);
  const { write, refusal } = useEdgeWrite(projectId, () => setConfirming(false));
  const sentence = edgeSentence(edge, nodeId, names);
  const confidence = confidenceLabel(edge.confidence);
  return (
    <li className="context-edge" data-edge-id={edge.id} data-origin={edge.origin}>
      <div className="context-edge-head">
        <span className="edge-sentence" data-direction={sentence.outgoing ? 'out' : 'in'} data-relationship={edge.relationship}>
          {sentence.outgoing ? '→ ' : '← '}
          {sentence.text}
        </span>{' '}
        <span className={`chip origin-${edge.origin}`} data-field="origin">
          {originLabel(edge.origin)}
        </span>{' '}
        {confidence ? (
          <span className="chip" data-field="confidence">
            {confidence}
          </span>
        ) : null}{' '}
        {edge.origin === 'manual' ? (
          <ConfirmDelete
            confirming={confirming}
            onConfirmingChange={setConfirming}
            pending={write.isPending}
            verb="Delete edge"
            onDelete={() => write.mutate({ method: 'DELETE', path: `/api/v1/internal/context-edges/${encodeURIComponent(edge.id)}` })}
          />
        ) : null}
      </div>
      {edge.origin !== 'manual' ? <Signals signalsJson={edge.signals_json} /> : null}
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
    </li>
  );
}

function NewEdge({ projectId, nodeId, nodeName, others }: { projectId: string; nodeId: string; nodeName: string; others: NamedNode[] }) {
  const [target, setTarget] = useState('');
  const [relationship, setRelationship] = useState<string>(kRelationships[0]);
  const { write, refusal } = useEdgeWrite(projectId, () => setTarget(''));
  // A chosen node that has since been deleted falls back to the first one left.
  const chosen = others.some((node) => node.id === target) ? target : (others[0]?.id ?? '');
  const draw = (event: FormEvent) => {
    event.preventDefault();
    write.mutate({
      method: 'POST',
      path: '/api/v1/internal/context-edges',
      body: { source_node_id: nodeId, target_node_id: chosen, relationship },
    });
  };
  return (
    <form className="edge-form" aria-label={`Draw an edge from ${nodeName}`} onSubmit={draw}>
      <select aria-label="Relationship" value={relationship} onChange={(event) => setRelationship(event.target.value)}>
        {kRelationships.map((value) => (
          <option key={value} value={value}>
            {relationshipLabel(value)}
          </option>
        ))}
      </select>
      <select aria-label="Other node" value={chosen} onChange={(event) => setTarget(event.target.value)}>
        {others.map((node) => (
          <option key={node.id} value={node.id}>
            {node.name}
          </option>
        ))}
      </select>
      <button type="submit" className="button secondary" disabled={write.isPending || !chosen}>
        Draw edge
      </button>
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
    </form>
  );
}

export function NodeEdges({ projectId, nodeId, nodeName }: { projectId: string; nodeId: string; nodeName: string }) {
  const { api } = useServices();
  const { list, names } = useNodeNames(projectId);
  const edges = useQuery({
    queryKey: edgesKey(projectId, nodeId),
    queryFn: () => api.request<ContextEdge[]>('GET', `/api/v1/internal/context-nodes/${encodeURIComponent(nodeId)}/edges`),
  });
  return (
    <div className="node-edges" aria-label={`Edges of ${nodeName}`}>
      <p className="node-edges-title small muted">Edges</p>
      <QueryState query={edges} what="edges">
        {(value) =>
          (value ?? []).length === 0 ? (
            <p className="muted small">No edges.</p>
          ) : (
            <ul className="context-edges">
              {(value ?? []).map((edge) => (
                <EdgeRow key={edge.id} projectId={projectId} nodeId={nodeId} edge={edge} names={names} />
              ))}
            </ul>
          )
        }
      </QueryState>
      <NewEdge projectId={projectId} nodeId={nodeId} nodeName={nodeName} others={list.filter((node) => node.id !== nodeId)} />
    </div>
  );
}

function ProposalRow({ projectId, event, names, onOutcome }: { projectId: string; event: EdgeChangeEvent; names: ReadonlyMap<string, string>; onOutcome: (text: string) => void }) {
  const { write, refusal } = useEdgeWrite(projectId, () => undefined);
  const confidence = confidenceLabel(event.confidence);
  const review = (verb: 'accept' | 'reject') =>
    write.mutate(
      { method: 'POST', path: `/api/v1/internal/edge-changes/${encodeURIComponent(event.id)}/${verb}` },
      { onSuccess: (answer) => onOutcome(outcomeText((answer as { outcome?: unknown } | undefined)?.outcome)) },
    );
  return (
    <li className="edge-proposal" data-event-id={event.id} data-action={event.action}>
      <div className="context-edge-head">
        <span className="edge-sentence">{proposalSentence(event, names)}</span>{' '}
        {confidence ? <span className="chip">{confidence}</span> : null} <span className="muted small">{event.timestamp}</span>
      </div>
      <p className="small">{proposalActionLabel(event.action)}</p>
      <Signals signalsJson={event.signals_json} />
      <div className="actions">
        <button type="button" className="button" title="Delete the automatic edge" disabled={write.isPending} onClick={() => review('accept')}>
          Accept
        </button>
        <button type="button" className="button secondary" title="Keep the edge as a manual one" disabled={write.isPending} onClick={() => review('reject')}>
          Reject
        </button>
      </div>
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
    </li>
  );
}

function DeriveNow({ projectId, onRun }: { projectId: string; onRun: () => void }) {
  const { api } = useServices();
  const client = useQueryClient();
  const derive = useMutation({
    mutationFn: () =>
      api.requestWithCapability<DeriveSummary>('POST', `/api/v1/internal/projects/${encodeURIComponent(projectId)}/edges/rederive`, {
        expected: [400, 403, 404, 500],
      }),
    onSuccess: () => {
      void client.invalidateQueries({ queryKey: ['contextEdges', projectId] });
      void client.invalidateQueries({ queryKey: proposalsKey(projectId) });
    },
  });
  const summary = derive.data;
  return (
    <div className="derive-now">
      <button
        type="button"
        className="button"
        disabled={derive.isPending}
        onClick={() => {
          // A new run answers for itself; the last review's outcome is no longer news.
          onRun();
          derive.mutate();
        }}
      >
        {derive.isPending ? 'Deriving…' : 'Derive now'}
      </button>
      {derive.isError ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(derive.error)}
        </p>
      ) : null}
      {derive.isSuccess && summary ? (
        <div className="derive-summary" aria-label="Derivation run">
          <dl>
            {deriveSummaryRows(summary).map(([label, value]) => (
              <div key={label} className="row">
                <dt className="row-label">{label}</dt>
                <dd className="row-value" data-field={label}>
                  {value}
                </dd>
              </div>
            ))}
          </dl>
          {(summary.errors ?? []).length > 0 ? (
            <ul className="derive-errors" aria-label="Derivation errors">
              {summary.errors.map((error, index) => (
                <li key={index}>{error}</li>
              ))}
            </ul>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}

export function EdgeProposals({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const { names } = useNodeNames(projectId);
  const [outcome, setOutcome] = useState<string | null>(null);
  const proposals = useQuery({
    queryKey: proposalsKey(projectId),
    queryFn: () => api.request<EdgeChangeEvent[]>('GET', `/api/v1/internal/projects/${encodeURIComponent(projectId)}/edge-changes`),
  });
  return (
    <Card title="Edge proposals">
      <DeriveNow projectId={projectId} onRun={() => setOutcome(null)} />
      {outcome ? (
        <p className="notice small" role="status">
          {outcome}
        </p>
      ) : null}
      <QueryState query={proposals} what="edge proposals">
        {(value) =>
          (value ?? []).length === 0 ? (
            <EmptyState title="No pending proposals">When the derivation finds an automatic edge its signals no longer support, it proposes removing it here.</EmptyState>
          ) : (
            <ul className="edge-proposals" aria-label="Edge proposals">
              {(value ?? []).map((event) => (
                <ProposalRow key={event.id} projectId={projectId} event={event} names={names} onOutcome={setOutcome} />
              ))}
            </ul>
          )
        }
      </QueryState>
    </Card>
  );
}

// The project's context nodes (rules, specs and standards its agents are given), page by page:
// type, scope, where each came from, and a mark on those agents don't see. Nodes are created,
// edited (turning one inactive retires it from agents) and deleted here; the program's refusal
// (the content check's among them) is shown as it says it. Each node's file mappings are listed
// and managed in its row, and so are its edges to other nodes.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useEffect, useRef, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, ConfirmDelete, EmptyState, QueryState } from '../common';
import { editableInNodeList, type NodeSource, sourceLabel } from '../context_node_source';
import { useFocusedId } from '../record_focus';
import { NodeEdges } from './ContextEdges';
import { RecordHistoryButton } from './RecordHistoryButton';

export interface ContextNode {
  id: string;
  project_id: string;
  name: string;
  type: 'rule' | 'spec' | 'standard';
  scope_level: 'project' | 'domain' | 'feature';
  scope_name: string;
  content: string;
  active: boolean;
  phase_id: string | null;
  task_id: string | null;
  created_at: string;
  updated_at: string;
  source: NodeSource;
  agent_hidden: boolean;
}

interface FileMapping {
  id: string;
  glob_pattern: string;
  context_node_id: string;
}

interface NodePage {
  data: ContextNode[];
  next_cursor: string | null;
  has_more: boolean;
}

const kPageSize = 20;
const kNodeTypes = ['rule', 'spec', 'standard'] as const;
const kScopeLevels = ['project', 'domain', 'feature'] as const;

const nodesKey = (projectId: string) => ['contextNodes', projectId] as const;

function useNodeWrite(projectId: string, onDone: () => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: Record<string, unknown> }) =>
      api.requestWithCapability<unknown>(method, path, { body, expected: [400, 403, 404, 500] }),
    onSuccess: () => {
      setRefusal(null);
      void client.invalidateQueries({ queryKey: nodesKey(projectId) });
      void client.invalidateQueries({ queryKey: ['fileMappings', projectId] });
      onDone();
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  return { write, refusal };
}

interface NodeFields {
  name: string;
  type: string;
  scope_level: string;
  scope_name: string;
  content: string;
  active: boolean;
}

function NodeForm({
  label,
  initial,
  submitLabel,
  withActive,
  pending,
  refusal,
  onSubmit,
  onCancel,
}: {
  label: string;
  initial: NodeFields;
  submitLabel: string;
  withActive: boolean;
  pending: boolean;
  refusal: string | null;
  onSubmit: (fields: NodeFields) => void;
  onCancel?: () => void;
}) {
  const [fields, setFields] = useState(initial);
  const set = (patch: Partial<NodeFields>) => setFields((current) => ({ ...current, ...patch }));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    onSubmit(fields);
  };
  return (
    <form className="context-node-form" aria-label={label} onSubmit={submit}>
      <label>
        Name <input className="input" name="name" value={fields.name} onChange={(event) => set({ name: event.target.value })} />
      </label>
      <label>
        Type{' '}
        <select name="type" value={fields.type} onChange={(event) => set({ type: event.target.value })}>
          {kNodeTypes.map((type) => (
            <option key={type} value={type}>
              {type}
            </option>
          ))}
        </select>
      </label>
      <label>
        Scope{' '}
        <select name="scope_level" value={fields.scope_level} onChange={(event) => set({ scope_level: event.target.value })}>
          {kScopeLevels.map((level) => (
            <option key={level} value={level}>
              {level}
            </option>
          ))}
        </select>
      </label>
      <label>
        Scope name{' '}
        <input
          className="input"
          name="scope_name"
          value={fields.scope_name}
          placeholder={fields.scope_level === 'project' ? '(whole project)' : 'billing'}
          onChange={(event) => set({ scope_name: event.target.value })}
        />
      </label>
      <label className="wide">
        Content
        <textarea name="content" rows={6} value={fields.content} onChange={(event) => set({ content: event.target.value })} />
      </label>
      {withActive ? (
        <label>
          <input type="checkbox" name="active" checked={fields.active} onChange={(event) => set({ active: event.target.checked })} /> Given
          to agents
        </label>
      ) : null}
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
      <div className="actions">
        <button type="submit" className="button" disabled={pending}>
          {submitLabel}
        </button>
        {onCancel ? (
          <button type="button" className="button secondary" onClick={onCancel}>
            Cancel
          </button>
        ) : null}
      </div>
    </form>
  );
}

function NewNode({ projectId }: { projectId: string }) {
  const [open, setOpen] = useState(false);
  const [generation, setGeneration] = useState(0);
  const { write, refusal } = useNodeWrite(projectId, () => {
    setOpen(false);
    setGeneration((n) => n + 1);
  });
  if (!open) {
    return (
      <button type="button" className="button" onClick={() => setOpen(true)}>
        New node
      </button>
    );
  }
  return (
    <NodeForm
      key={generation}
      label="New context node"
      initial={{ name: '', type: 'rule', scope_level: 'project', scope_name: '', content: '', active: true }}
      submitLabel="Create node"
      withActive={false}
      pending={write.isPending}
      refusal={refusal}
      onCancel={() => setOpen(false)}
      onSubmit={(fields) =>
        write.mutate({
          method: 'POST',
          path: '/api/v1/internal/context-nodes',
          body: {
            project_id: projectId,
            name: fields.name,
            type: fields.type,
            scope_level: fields.scope_level,
            scope_name: fields.scope_name,
            content: fields.content,
          },
        })
      }
    />
  );
}

function NodeMappings({ projectId, node, mappings }: { projectId: string; node: ContextNode; mappings: FileMapping[] }) {
  const [glob, setGlob] = useState('');
  const { write, refusal } = useNodeWrite(projectId, () => setGlob(''));
  const add = (event: FormEvent) => {
    event.preventDefault();
    write.mutate({
      method: 'POST',
      path: '/api/v1/internal/file-mappings',
      body: { project_id: projectId, glob_pattern: glob, context_node_id: node.id },
    });
  };
  return (
    <div className="node-mappings" aria-label={`Files of ${node.name}`}>
      <ul>
        {mappings.map((mapping) => (
          <li key={mapping.id} data-mapping-id={mapping.id}>
            <code>{mapping.glob_pattern}</code>{' '}
            <button
              type="button"
              className="button secondary small"
              aria-label={`Remove ${mapping.glob_pattern}`}
              disabled={write.isPending}
              onClick={() => write.mutate({ method: 'DELETE', path: `/api/v1/internal/file-mappings/${encodeURIComponent(mapping.id)}` })}
            >
              Remove
            </button>
          </li>
        ))}
      </ul>
      <form aria-label={`Map files to ${node.name}`} onSubmit={add}>
        <input className="input" aria-label="Glob pattern" value={glob} placeholder="src/billing/**" onChange={(event) => setGlob(event.target.value)} />
        <button type="submit" className="button secondary" disabled={write.isPending}>
          Map files
        </button>
      </form>
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
    </div>
  );
}

function NodeRow({ projectId, node, mappings, focused }: { projectId: string; node: ContextNode; mappings: FileMapping[]; focused: boolean }) {
  const [editing, setEditing] = useState(false);
  const rowRef = useRef<HTMLLIElement>(null);
  useEffect(() => {
    if (focused) rowRef.current?.scrollIntoView({ block: 'center' });
  }, [focused]);
  const [confirming, setConfirming] = useState(false);
  const path = `/api/v1/internal/context-nodes/${encodeURIComponent(node.id)}`;
  const { write, refusal } = useNodeWrite(projectId, () => {
    setEditing(false);
    setConfirming(false);
  });
  return (
    <li
      ref={rowRef}
      className={`context-node${node.active ? '' : ' muted'}${focused ? ' focused' : ''}`}
      aria-current={focused ? 'true' : undefined}
      data-node-id={node.id}
      data-source={node.source}
    >
      <div className="context-node-head">
        <strong className="node-name">{node.name}</strong> <span className="chip">{node.type}</span>{' '}
        <span className="chip" data-field="scope">
          {node.scope_level}
          {node.scope_name ? `: ${node.scope_name}` : ''}
        </span>{' '}
        <span className={`chip source-${node.source}`} data-field="source">
          {sourceLabel(node.source)}
        </span>{' '}
        {node.agent_hidden ? (
          <span className="chip warn" data-field="hidden" title="Left out of the agents' project map">
            agents don't see this
          </span>
        ) : null}
        {!node.active ? (
          <span className="chip" data-field="inactive">
            inactive
          </span>
        ) : null}
      </div>
      {editing ? (
        <NodeForm
          label={`Edit ${node.name}`}
          initial={node}
          submitLabel="Save node"
          withActive
          pending={write.isPending}
          refusal={refusal}
          onCancel={() => setEditing(false)}
          onSubmit={(fields) => {
            // Only what changed: an unchanged node records nothing.
            const body: Record<string, unknown> = {};
            for (const key of ['name', 'type', 'scope_level', 'scope_name', 'content', 'active'] as const) {
              if (fields[key] !== node[key]) body[key] = fields[key];
            }
            write.mutate({ method: 'PUT', path, body });
          }}
        />
      ) : (
        <>
          <pre className="node-content">{node.content}</pre>
          <div className="actions">
            {editableInNodeList(node.source) ? (
              <button type="button" className="button secondary" onClick={() => setEditing(true)}>
                Edit
              </button>
            ) : (
              <span className="muted" data-field="edit-note">
                Change it in the project settings.
              </span>
            )}
            <ConfirmDelete confirming={confirming} onConfirmingChange={setConfirming} pending={write.isPending} onDelete={() => write.mutate({ method: 'DELETE', path })} />
            <RecordHistoryButton entityType="context_node" entityId={node.id} name={node.name} />
          </div>
          {refusal ? (
            <p className="inline-error" role="alert">
              {refusal}
            </p>
          ) : null}
          <NodeMappings projectId={projectId} node={node} mappings={mappings} />
          <NodeEdges projectId={projectId} nodeId={node.id} nodeName={node.name} />
        </>
      )}
    </li>
  );
}

export default function ContextNodes({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const focusedId = useFocusedId('context_node');
  // Cursors of the pages shown before this one; the first page has none.
  const [cursors, setCursors] = useState<(string | null)[]>([null]);
  const after = cursors[cursors.length - 1];
  const base = `/api/v1/internal/project/${encodeURIComponent(projectId)}/context-nodes?limit=${kPageSize}`;
  const page = useQuery({
    queryKey: [...nodesKey(projectId), after],
    queryFn: () => api.request<NodePage>('GET', after === null ? base : `${base}&after=${encodeURIComponent(after)}`),
  });
  const mappings = useQuery({
    queryKey: ['fileMappings', projectId],
    queryFn: () =>
      api.readAllPages<FileMapping>(`/api/v1/internal/project/${encodeURIComponent(projectId)}/file-mappings`).catch(() => []),
  });
  const byNode = new Map<string, FileMapping[]>();
  for (const mapping of mappings.data ?? []) {
    byNode.set(mapping.context_node_id, [...(byNode.get(mapping.context_node_id) ?? []), mapping]);
  }
  return (
    <Card title="Context nodes" aside={<NewNode projectId={projectId} />}>
      <QueryState query={page} what="context nodes">
        {(value) =>
          value.data.length === 0 ? (
            <EmptyState title="No context nodes">Rules, specs and standards you write here are given to your agents.</EmptyState>
          ) : (
            <>
              <ul className="context-nodes" aria-label="Context nodes">
                {value.data.map((node) => (
                  <NodeRow key={node.id} projectId={projectId} node={node} mappings={byNode.get(node.id) ?? []} focused={node.id === focusedId} />
                ))}
              </ul>
              <div className="pager">
                <button type="button" className="button secondary" disabled={cursors.length < 2} onClick={() => setCursors((c) => c.slice(0, -1))}>
                  Newer
                </button>
                <button
                  type="button"
                  className="button secondary"
                  disabled={!value.has_more || value.next_cursor === null}
                  onClick={() => setCursors((c) => [...c, value.next_cursor])}
                >
                  Older
                </button>
              </div>
            </>
          )
        }
      </QueryState>
    </Card>
  );
}

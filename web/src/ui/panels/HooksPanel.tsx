// The selected project's hooks: the ones Kestrune installed in the connected agents to record their
// work (read-only), beside the developer's own definitions: a paged list, a form to add one (with
// the agents it is to be installed into), and editing and deleting in place. A refusal of the
// program is shown beside the field it names; the list follows changes made elsewhere through
// `entities-changed`. A definition's command is only stored here: it reaches an agent's file once
// its text is approved in the Agents panel, and the page never runs it.
import { type InfiniteData, useInfiniteQuery, useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import type { Page } from '../../api/client';
import { apiErrorMessage } from '../../api/errors';
import {
  type Checked,
  createBody,
  draftOf,
  fieldOfRefusal,
  type HookDefinition,
  type HookDraft,
  type HookField,
  kDriftThresholds,
  kEmptyDraft,
  kFailModes,
  kHookTargets,
  kTriggerEvents,
  targetLabel,
  toggledTargets,
  triggerLabel,
  updateBody,
} from '../hook_form';
import { hooksKey } from '../../live/families';
import { useServices } from '../../services';
import { Card, ConfirmDelete, EmptyState, NeedsProject, PanelHeader, QueryState } from '../common';
import { notify } from '../notices';
import { useSelectedProject } from '../queries';
import './hooks.css';
import { RecordHistoryButton } from './RecordHistoryButton';
import { RecorderHooks } from './RecorderHooks';

const kHooksPageSize = 25;

type Refusals = Partial<Record<HookField | 'form', string>>;

function hooksPath(projectId: string, after: string | null): string {
  const path = `/api/v1/internal/project/${encodeURIComponent(projectId)}/hooks?limit=${kHooksPageSize}`;
  return after ? `${path}&after=${encodeURIComponent(after)}` : path;
}

// Where a failed write's message goes: beside its field, or above the form.
function refusalsOf(error: unknown): Refusals {
  const message = apiErrorMessage(error);
  const field = fieldOfRefusal(message);
  return field ? { [field]: message } : { form: message };
}

interface HookWrite {
  method: string;
  path: string;
  body?: Record<string, unknown>;
  // For a new definition: the agents it is to be installed into, set once it exists.
  targets?: string[];
}

function useHookWrite(projectId: string, onSaved: () => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusals, setRefusals] = useState<Refusals>({});
  const write = useMutation({
    // A definition is created without targets; when setting them then fails, the definition stands
    // (the form does not offer it again, which would add a second one) and the page says so.
    mutationFn: async ({ method, path, body, targets }: HookWrite): Promise<string | null> => {
      const request = { expected: [400, 403, 404] };
      const saved = await api.requestWithCapability<HookDefinition>(method, path, { ...request, body });
      if (!targets?.length || !saved?.id) return null;
      try {
        await api.requestWithCapability('PUT', `/api/v1/internal/hook/${encodeURIComponent(saved.id)}`, {
          ...request,
          body: { install_targets: targets },
        });
        return null;
      } catch (error) {
        return apiErrorMessage(error);
      }
    },
    onSuccess: (targetsRefused) => {
      setRefusals({});
      void client.invalidateQueries({ queryKey: hooksKey(projectId) });
      if (targetsRefused) notify('error', 'The hook was added without its agents; edit it to choose them', { description: targetsRefused });
      onSaved();
    },
    onError: (error) => setRefusals(refusalsOf(error)),
  });
  // Sends a checked body, or shows why it could not be made.
  const send = (method: string, path: string, body: Checked<Record<string, unknown>>, targets?: string[]) => {
    if (!body.ok) {
      setRefusals({ [body.field]: body.message });
      return;
    }
    write.mutate({ method, path, body: body.value, targets });
  };
  return { write, refusals, setRefusals, send };
}

function FieldError({ id, message }: { id: string; message?: string }) {
  if (!message) return null;
  return (
    <p className="field-error" id={id} role="alert">
      {message}
    </p>
  );
}

function HookForm({
  formId,
  draft,
  onChange,
  refusals,
  busy,
  submitLabel,
  onSubmit,
  onCancel,
}: {
  formId: string;
  draft: HookDraft;
  onChange: (draft: HookDraft) => void;
  refusals: Refusals;
  busy: boolean;
  submitLabel: string;
  onSubmit: () => void;
  onCancel?: () => void;
}) {
  const set = <K extends HookField>(field: K, value: HookDraft[K]) => onChange({ ...draft, [field]: value });
  const errorId = (field: HookField) => `${formId}-${field}-error`;
  const invalid = (field: HookField) =>
    refusals[field] ? { 'aria-invalid': true as const, 'aria-describedby': errorId(field) } : {};
  const inputId = (field: HookField) => `${formId}-${field}`;
  const text = (field: 'name' | 'action' | 'tool_filter' | 'priority', label: string, placeholder = '') => (
    <div className={`hook-field hook-field-${field}`}>
      <label className="hook-field-label" htmlFor={inputId(field)}>
        {label}
      </label>
      <input
        id={inputId(field)}
        className="input"
        value={draft[field]}
        placeholder={placeholder}
        inputMode={field === 'priority' ? 'numeric' : undefined}
        onChange={(event) => set(field, event.target.value)}
        {...invalid(field)}
      />
      <FieldError id={errorId(field)} message={refusals[field]} />
    </div>
  );
  const choice = (field: 'trigger_event' | 'drift_threshold' | 'fail_mode', label: string, options: { id: string; label: string }[]) => (
    <div className="hook-field">
      <label className="hook-field-label" htmlFor={inputId(field)}>
        {label}
      </label>
      <select id={inputId(field)} className="input" value={draft[field]} onChange={(event) => set(field, event.target.value)} {...invalid(field)}>
        {options.map((option) => (
          <option key={option.id} value={option.id}>
            {option.label}
          </option>
        ))}
      </select>
      <FieldError id={errorId(field)} message={refusals[field]} />
    </div>
  );
  const plain = (values: readonly string[]) => values.map((value) => ({ id: value, label: value }));
  return (
    <form
      className="hook-form"
      aria-label={submitLabel}
      onSubmit={(event: FormEvent) => {
        event.preventDefault();
        onSubmit();
      }}
    >
      {refusals.form ? (
        <p className="inline-error" role="alert">
          {refusals.form}
        </p>
      ) : null}
      <div className="hook-form-grid">
        {text('name', 'Name', 'Run the linter')}
        {choice('trigger_event', 'Event', kTriggerEvents)}
        {text('action', 'Command', 'npm run lint')}
        {text('tool_filter', 'Tool filter', 'Optional, e.g. Bash')}
        {text('priority', 'Priority')}
        {choice('drift_threshold', 'Drift threshold', plain(kDriftThresholds))}
        {choice('fail_mode', 'When it fails', plain(kFailModes))}
        <label className="switch-row hook-field-active">
          <input type="checkbox" checked={draft.active} onChange={(event) => set('active', event.target.checked)} />
          <span>Active</span>
        </label>
        <fieldset className="hook-field hook-field-targets" {...invalid('install_targets')}>
          <legend className="hook-field-label">Install in</legend>
          <div className="hook-targets">
            {kHookTargets.map((target) => (
              <label key={target.id} className="switch-row">
                <input
                  type="checkbox"
                  checked={draft.install_targets.includes(target.id)}
                  onChange={(event) => set('install_targets', toggledTargets(draft.install_targets, target.id, event.target.checked))}
                />
                <span>{target.label}</span>
              </label>
            ))}
          </div>
          <p className="muted small">The command reaches an agent's hook file once you approve its exact text in the Agents panel.</p>
          <FieldError id={errorId('install_targets')} message={refusals.install_targets} />
        </fieldset>
      </div>
      <div className="button-row">
        <button type="submit" className="button" disabled={busy}>
          {busy ? 'Saving…' : submitLabel}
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

function NewHookCard({ projectId }: { projectId: string }) {
  const [draft, setDraft] = useState<HookDraft>(kEmptyDraft);
  const { write, refusals, send } = useHookWrite(projectId, () => {
    setDraft(kEmptyDraft);
    notify('success', 'Hook added');
  });
  return (
    <Card title="New hook">
      <HookForm
        formId="new-hook"
        draft={draft}
        onChange={setDraft}
        refusals={refusals}
        busy={write.isPending}
        submitLabel="Add hook"
        onSubmit={() => send('POST', '/api/v1/internal/hook', createBody(projectId, draft), draft.install_targets)}
      />
    </Card>
  );
}

function HookRecord({ projectId, hook }: { projectId: string; hook: HookDefinition }) {
  const [editing, setEditing] = useState<HookDraft | null>(null);
  const [confirming, setConfirming] = useState(false);
  const path = `/api/v1/internal/hook/${encodeURIComponent(hook.id)}`;
  const { write, refusals, setRefusals, send } = useHookWrite(projectId, () => {
    setEditing(null);
    setConfirming(false);
  });
  if (editing) {
    return (
      <li className="record hook-record editing">
        <HookForm
          formId={`hook-${hook.id}`}
          draft={editing}
          onChange={setEditing}
          refusals={refusals}
          busy={write.isPending}
          submitLabel="Save hook"
          onSubmit={() => send('PUT', path, updateBody(hook, editing))}
          onCancel={() => {
            setEditing(null);
            setRefusals({});
          }}
        />
      </li>
    );
  }
  return (
    <li className="record hook-record" data-hook-id={hook.id}>
      <div className="record-main">
        <span className="record-title">{hook.name}</span>
        <code className="hook-action">{hook.action}</code>
        <span className="record-detail">
          {triggerLabel(hook.trigger_event)}
          {hook.tool_filter ? ` · tools matching ${hook.tool_filter}` : ''} · priority {hook.priority} · fails {hook.fail_mode}
          {hook.install_targets.length > 0 ? ` · for ${hook.install_targets.map(targetLabel).join(', ')}` : ''}
        </span>
        {refusals.form ? (
          <p className="warn-text small" role="alert">
            {refusals.form}
          </p>
        ) : null}
      </div>
      <div className="hook-record-side">
        {!hook.active ? <span className="badge">Inactive</span> : null}
        {hook.system_origin ? <span className="badge">Kestrune</span> : null}
        <button type="button" className="button secondary" onClick={() => setEditing(draftOf(hook))}>
          Edit
        </button>
        <ConfirmDelete confirming={confirming} onConfirmingChange={setConfirming} pending={write.isPending} onDelete={() => write.mutate({ method: 'DELETE', path })} />
        <RecordHistoryButton entityType="hook" entityId={hook.id} name={hook.name} />
      </div>
    </li>
  );
}

function HookList({ projectId }: { projectId: string }) {
  const { api } = useServices();
  const hooks = useInfiniteQuery<Page<HookDefinition> | undefined, Error, InfiniteData<Page<HookDefinition> | undefined>, readonly unknown[], string | null>({
    queryKey: hooksKey(projectId),
    initialPageParam: null,
    queryFn: ({ pageParam }) => api.request<Page<HookDefinition>>('GET', hooksPath(projectId, pageParam)),
    getNextPageParam: (last) => (last?.has_more && last.next_cursor ? last.next_cursor : undefined),
  });
  return (
    <QueryState query={hooks} what="hooks">
      {(data) => {
        const items = data.pages.flatMap((page) => page?.data ?? []);
        if (items.length === 0) {
          return <EmptyState title="No hooks yet">Add one below: name the agent event and the command it stands for.</EmptyState>;
        }
        return (
          <div className="stack">
            <ul className="records hook-records" aria-label="Hooks">
              {items.map((hook) => (
                <HookRecord key={hook.id} projectId={projectId} hook={hook} />
              ))}
            </ul>
            {hooks.hasNextPage ? (
              <button
                type="button"
                className="button secondary hook-more"
                disabled={hooks.isFetchingNextPage}
                onClick={() => void hooks.fetchNextPage()}
              >
                {hooks.isFetchingNextPage ? 'Loading…' : 'Show more hooks'}
              </button>
            ) : null}
          </div>
        );
      }}
    </QueryState>
  );
}

export default function HooksPanel() {
  const { id } = useSelectedProject();
  return (
    <div className="panel">
      <PanelHeader
        title="Hooks"
        subtitle="What runs when an agent reaches an event in this project: the hooks Kestrune installed to record the agents' work, and your own definitions, which it installs into the agents you choose once you approve them."
      />
      {!id ? (
        <NeedsProject what="hooks" />
      ) : (
        <div className="hooks-columns">
          <Card title="Installed by Kestrune" className="recorder-hooks-card">
            <RecorderHooks projectId={id} />
          </Card>
          <div className="stack">
            <Card title="Your hooks">
              <HookList projectId={id} />
            </Card>
            <NewHookCard projectId={id} />
          </div>
        </div>
      )}
    </div>
  );
}

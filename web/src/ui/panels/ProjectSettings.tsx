// A project's settings: the judgement cost ratio and alert floor (fixed on builds where Kestrune
// sets the alert policy; the form then lists every value it fixes apart from what stays the
// developer's), whether the developer gets notices, and the project's own agent-artifact paths. Saving new paths removes the pending changes
// under them from review; the form says how many.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useEffect, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { QueryState, Row } from '../common';
import { fixedJudgementSettings } from '../judgement_settings';
import {
  type ProjectSettingsView,
  purgeNotice,
  type SettingsDraft,
  type SettingsField,
  settingsBody,
  settingsDraftOf,
  settingsFieldOfRefusal,
} from '../project_settings_form';
import { useApiRead } from '../queries';

type Refusals = Partial<Record<SettingsField | 'form', string>>;

export const projectSettingsKey = (projectId: string) => ['project-settings', projectId] as const;

function settingsPath(projectId: string): string {
  return `/api/v1/internal/projects/${encodeURIComponent(projectId)}/settings`;
}

function FieldError({ id, message }: { id: string; message?: string }) {
  if (!message) return null;
  return (
    <p className="field-error" id={id} role="alert">
      {message}
    </p>
  );
}

// On a locked build: every value the judgement applies, shown as fixed and apart from what the
// developer edits, so that no value reads as editable that is not.
function FixedJudgementSettings({ view }: { view: ProjectSettingsView }) {
  return (
    <section className="settings-group fixed-judgement-settings" aria-label="Fixed judgement settings">
      <h3>Set by Kestrune on this build</h3>
      <p className="muted small">Kestrune sets the alert policy on this build; these values cannot be changed here.</p>
      <div className="small">
        {fixedJudgementSettings(view).map(({ key, label, value }) => (
          <div key={key} data-setting={key}>
            <Row label={label}>
              {value} <span className="muted">(fixed)</span>
            </Row>
          </div>
        ))}
      </div>
    </section>
  );
}

function SettingsForm({ projectId, view }: { projectId: string; view: ProjectSettingsView }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [draft, setDraft] = useState<SettingsDraft>(() => settingsDraftOf(view));
  const [refusals, setRefusals] = useState<Refusals>({});
  const [saved, setSaved] = useState<string | null>(null);
  useEffect(() => setDraft(settingsDraftOf(view)), [view]);

  const save = useMutation({
    mutationFn: (body: Record<string, unknown>) =>
      api.requestWithCapability<ProjectSettingsView>('PUT', settingsPath(projectId), { body, expected: [400, 403, 404] }),
    onSuccess: (answer) => {
      setRefusals({});
      setSaved(purgeNotice(answer?.purged ?? 0));
      if (answer) client.setQueryData(projectSettingsKey(projectId), { ...answer, purged: undefined });
    },
    onError: (error) => {
      const message = apiErrorMessage(error);
      const field = settingsFieldOfRefusal(message);
      setSaved(null);
      setRefusals(field ? { [field]: message } : { form: message });
    },
  });

  const submit = (event: FormEvent) => {
    event.preventDefault();
    const body = settingsBody(view, draft);
    if (!body.ok) {
      setRefusals({ [body.field]: body.message });
      return;
    }
    save.mutate(body.value);
  };
  const locked = view.zerk_policy_locked;
  const decimalField = (id: string, field: 'costRatio' | 'alertFloor', label: string) => (
    <>
      <label className="hook-field-label" htmlFor={id}>
        {label}
      </label>
      <input
        id={id}
        className="input"
        inputMode="decimal"
        value={draft[field]}
        aria-invalid={refusals[field] ? true : undefined}
        aria-describedby={refusals[field] ? `${id}-error` : undefined}
        onChange={(event) => setDraft({ ...draft, [field]: event.target.value })}
      />
      <FieldError id={`${id}-error`} message={refusals[field]} />
    </>
  );

  return (
    <form className="project-settings-form" aria-label="Project settings" onSubmit={submit}>
      {refusals.form ? (
        <p className="inline-error" role="alert">
          {refusals.form}
        </p>
      ) : null}
      {locked ? <FixedJudgementSettings view={view} /> : null}
      <section className="settings-group" aria-label="Editable settings">
        {locked ? <h3>Yours to change</h3> : null}
        {locked ? null : decimalField('project-cost-ratio', 'costRatio', 'Judgement cost ratio (1.0 to 10.0)')}
        {locked ? null : decimalField('project-alert-floor', 'alertFloor', 'Alert floor (0.0 to 1.0)')}
        <label className="switch-row">
          <input type="checkbox" checked={draft.notify} onChange={(event) => setDraft({ ...draft, notify: event.target.checked })} />
          <span>Show notices when a receipt needs a look</span>
        </label>
        <label className="hook-field-label" htmlFor="project-artifact-paths">
          Agent-artifact paths (one a line; changes under them are the agents' own files)
        </label>
        <textarea
          id="project-artifact-paths"
          className="input"
          rows={4}
          value={draft.extraPaths}
          aria-invalid={refusals.extraPaths ? true : undefined}
          aria-describedby={refusals.extraPaths ? 'project-artifact-paths-error' : undefined}
          onChange={(event) => setDraft({ ...draft, extraPaths: event.target.value })}
        />
        <FieldError id="project-artifact-paths-error" message={refusals.extraPaths} />
        <p className="muted">Always skipped: {[...view.agent_artifact_paths.builtin, ...view.agent_artifact_paths.worktrees].join(', ')}</p>
      </section>
      <div className="button-row">
        <button type="submit" className="button" disabled={save.isPending}>
          {save.isPending ? 'Saving…' : 'Save settings'}
        </button>
      </div>
      {saved ? (
        <p className="project-settings-saved" role="status">
          {saved}
        </p>
      ) : null}
    </form>
  );
}

export function ProjectSettings({ projectId }: { projectId: string }) {
  const query = useApiRead<ProjectSettingsView>(projectSettingsKey(projectId), settingsPath(projectId));
  return (
    <QueryState query={query} what="project settings">
      {(view) => (view ? <SettingsForm projectId={projectId} view={view} /> : null)}
    </QueryState>
  );
}

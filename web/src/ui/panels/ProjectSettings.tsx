// A project's settings: the judgement cost ratio and alert floor (fixed on builds where Kestrune
// sets the alert policy; the form then lists every value it fixes), whether the developer gets
// notices, and the project's own agent-artifact paths. Saving new paths removes the pending changes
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

// On a locked build: every value the judgement applies, shown as fixed (the notices switch below
// stays the developer's).
function FixedJudgementSettings({ view, hint }: { view: ProjectSettingsView; hint: string }) {
  return (
    <div className="fixed-judgement-settings" aria-label="Fixed judgement settings">
      <p className="muted">{hint}</p>
      <div className="small">
        {fixedJudgementSettings(view).map(({ key, label, value }) => (
          <div key={key} data-setting={key}>
            <Row label={label}>
              {value} <span className="muted">(fixed)</span>
            </Row>
          </div>
        ))}
      </div>
    </div>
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
  const lockedHint = locked ? 'Kestrune sets the alert policy on this build.' : undefined;

  return (
    <form className="project-settings-form" aria-label="Project settings" onSubmit={submit}>
      {refusals.form ? (
        <p className="inline-error" role="alert">
          {refusals.form}
        </p>
      ) : null}
      <label className="hook-field-label" htmlFor="project-cost-ratio">
        Judgement cost ratio (1.0 to 10.0)
      </label>
      <input
        id="project-cost-ratio"
        className="input"
        inputMode="decimal"
        value={draft.costRatio}
        disabled={locked}
        title={lockedHint}
        aria-invalid={refusals.costRatio ? true : undefined}
        aria-describedby={refusals.costRatio ? 'project-cost-ratio-error' : undefined}
        onChange={(event) => setDraft({ ...draft, costRatio: event.target.value })}
      />
      <FieldError id="project-cost-ratio-error" message={refusals.costRatio} />
      <label className="hook-field-label" htmlFor="project-alert-floor">
        Alert floor (0.0 to 1.0)
      </label>
      <input
        id="project-alert-floor"
        className="input"
        inputMode="decimal"
        value={draft.alertFloor}
        disabled={locked}
        title={lockedHint}
        aria-invalid={refusals.alertFloor ? true : undefined}
        aria-describedby={refusals.alertFloor ? 'project-alert-floor-error' : undefined}
        onChange={(event) => setDraft({ ...draft, alertFloor: event.target.value })}
      />
      <FieldError id="project-alert-floor-error" message={refusals.alertFloor} />
      {locked ? <FixedJudgementSettings view={view} hint={lockedHint ?? ''} /> : null}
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
    <QueryState query={query} what="project settings" later="The project's settings will appear here.">
      {(view) => (view ? <SettingsForm projectId={projectId} view={view} /> : null)}
    </QueryState>
  );
}

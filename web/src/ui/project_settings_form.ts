// The project settings form and the related-project list, apart from React: what the program
// answers, the body a draft becomes, and the words a refusal is shown in.
import { ApiRequestError, apiErrorMessage, isCapabilityRefusal } from '../api/errors';

export interface ProjectSettingsView {
  report_hook_enabled: boolean;
  role_cache: string | null;
  agent_artifact_paths: { builtin: string[]; worktrees: string[]; extra: string[] };
  purged?: number;
  zerk_policy_locked: boolean;
  zerk_alert_floor: number;
  zerk_file_threshold: number;
  zerk_send_diffs: boolean;
  zerk_alert_on_deterministic: boolean;
  zerk_notify: boolean;
  zerk_send_prompts: boolean;
  zerk_cost_ratio: number;
  zerk_max_file_guard: number;
}

export interface SettingsDraft {
  costRatio: string;
  alertFloor: string;
  notify: boolean;
  extraPaths: string; // one path a line
}

export type SettingsField = 'costRatio' | 'alertFloor' | 'extraPaths';

export type Checked<T> = { ok: true; value: T } | { ok: false; field: SettingsField; message: string };

export function settingsDraftOf(view: ProjectSettingsView): SettingsDraft {
  return {
    costRatio: String(view.zerk_cost_ratio),
    alertFloor: String(view.zerk_alert_floor),
    notify: view.zerk_notify,
    extraPaths: view.agent_artifact_paths.extra.join('\n'),
  };
}

function extraListOf(text: string): string[] {
  return text
    .split('\n')
    .map((line) => line.trim())
    .filter((line) => line !== '');
}

function sameList(a: string[], b: string[]): boolean {
  return a.length === b.length && a.every((entry, index) => entry === b[index]);
}

function numberOf(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

// Only what changed is sent: a locked build refuses the judgement values it fixes even when they
// are sent unchanged. The program checks the ranges again; these checks only save a round trip.
export function settingsBody(view: ProjectSettingsView, draft: SettingsDraft): Checked<Record<string, unknown>> {
  const body: Record<string, unknown> = {};
  if (!view.zerk_policy_locked) {
    const ratio = numberOf(draft.costRatio);
    if (ratio === null) return { ok: false, field: 'costRatio', message: 'The judgement cost ratio must be a number.' };
    if (ratio !== view.zerk_cost_ratio) body.zerk_cost_ratio = ratio;
    const floor = numberOf(draft.alertFloor);
    if (floor === null) return { ok: false, field: 'alertFloor', message: 'The alert floor must be a number.' };
    if (floor !== view.zerk_alert_floor) body.zerk_alert_floor = floor;
  }
  if (draft.notify !== view.zerk_notify) body.zerk_notify = draft.notify;
  const extra = extraListOf(draft.extraPaths);
  if (!sameList(extra, view.agent_artifact_paths.extra)) body.agent_artifact_paths = { extra };
  return { ok: true, value: body };
}

// The field a refusal of the program names, for showing it beside that field.
export function settingsFieldOfRefusal(message: string): SettingsField | null {
  if (message.startsWith('zerk_cost_ratio')) return 'costRatio';
  if (message.startsWith('zerk_alert_floor')) return 'alertFloor';
  if (message.startsWith('agent_artifact_paths')) return 'extraPaths';
  return null;
}

export function purgeNotice(purged: number): string {
  if (purged === 0) return 'Saved. No pending changes were under the new paths.';
  return `Saved. ${purged} pending ${purged === 1 ? 'change was' : 'changes were'} under the new paths and ${
    purged === 1 ? 'was' : 'were'
  } removed from review.`;
}

export interface RelatedProjectEntry {
  project_id: string;
  name: string;
  repo_path: string | null;
}

function errorCode(error: unknown): string | null {
  if (!(error instanceof ApiRequestError)) return null;
  try {
    const code = (JSON.parse(error.body) as { error?: { code?: unknown } }).error?.code;
    return typeof code === 'string' ? code : null;
  } catch {
    return null;
  }
}

// A refused link in words; the program's own message where it already names the project.
export function relatedRefusal(error: unknown): string {
  switch (errorCode(error)) {
    case 'RELATED_PROJECT_LIMIT':
      return 'This project already has five related projects. Remove one before adding another.';
    case 'CONFLICT':
      return 'That project is already a related project.';
    case 'RELATED_PROJECT_NO_REPO':
      return `${apiErrorMessage(error)}: a related project needs a folder on this machine.`;
    default:
      if (isCapabilityRefusal(error)) {
        return 'Only the Kestrune window can change related projects.';
      }
      return apiErrorMessage(error);
  }
}

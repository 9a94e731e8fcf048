import { describe, expect, it } from 'vitest';
import { ApiRequestError, kUiCapabilityRefused } from '../api/errors';
import {
  purgeNotice,
  type ProjectSettingsView,
  relatedRefusal,
  settingsBody,
  settingsDraftOf,
  settingsFieldOfRefusal,
} from './project_settings_form';

const view: ProjectSettingsView = {
  report_hook_enabled: true,
  role_cache: null,
  agent_artifact_paths: { builtin: ['.codex/'], worktrees: [], extra: ['gen/'] },
  zerk_policy_locked: false,
  zerk_alert_floor: 0.3,
  zerk_file_threshold: 0.5,
  zerk_send_diffs: true,
  zerk_alert_on_deterministic: false,
  zerk_notify: true,
  zerk_send_prompts: false,
  zerk_cost_ratio: 2,
  zerk_max_file_guard: 0,
};

function refused(status: number, body: unknown): ApiRequestError {
  return new ApiRequestError('POST', '/x', status, typeof body === 'string' ? body : JSON.stringify(body));
}

describe('project settings form', () => {
  it('sends only what changed', () => {
    expect(settingsBody(view, settingsDraftOf(view))).toEqual({ ok: true, value: {} });
    const draft = { ...settingsDraftOf(view), costRatio: '10.5', notify: false, extraPaths: ' gen/ \n\nbuild/out/\n' };
    expect(settingsBody(view, draft)).toEqual({
      ok: true,
      value: { zerk_cost_ratio: 10.5, zerk_notify: false, agent_artifact_paths: { extra: ['gen/', 'build/out/'] } },
    });
  });

  it('never sends the values a locked build fixes', () => {
    const locked = { ...view, zerk_policy_locked: true };
    const draft = { ...settingsDraftOf(locked), costRatio: '5', alertFloor: 'x', notify: false };
    expect(settingsBody(locked, draft)).toEqual({ ok: true, value: { zerk_notify: false } });
  });

  it('names the field of a bad number and of a refusal', () => {
    expect(settingsBody(view, { ...settingsDraftOf(view), alertFloor: ' ' })).toMatchObject({ ok: false, field: 'alertFloor' });
    expect(settingsFieldOfRefusal('zerk_cost_ratio must be between 1.0 and 10.0')).toBe('costRatio');
    expect(settingsFieldOfRefusal('agent_artifact_paths.extra[0]: agent-artifact path must not contain ..')).toBe('extraPaths');
    expect(settingsFieldOfRefusal('project not found: P')).toBeNull();
  });

  it('says how many pending changes the new paths removed', () => {
    expect(purgeNotice(0)).toContain('No pending changes');
    expect(purgeNotice(1)).toContain('1 pending change was');
    expect(purgeNotice(3)).toContain('3 pending changes were');
  });
});

describe('related project refusals', () => {
  it('puts each refusal in words', () => {
    expect(relatedRefusal(refused(400, { error: { code: 'RELATED_PROJECT_LIMIT', message: 'm' } }))).toContain('five');
    expect(relatedRefusal(refused(409, { error: { code: 'CONFLICT', message: 'm' } }))).toContain('already');
    expect(
      relatedRefusal(refused(400, { error: { code: 'RELATED_PROJECT_NO_REPO', message: 'Connect a repository to Web first' } })),
    ).toContain('Connect a repository to Web first');
    expect(relatedRefusal(refused(403, { error: { code: 'FORBIDDEN', message: kUiCapabilityRefused } }))).toContain('Kestrune window');
    expect(relatedRefusal(refused(404, { error: { code: 'NOT_FOUND', message: 'project not found: x' } }))).toBe('project not found: x');
  });
});

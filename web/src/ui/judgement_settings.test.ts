import { describe, expect, it } from 'vitest';
import { fixedJudgementSettings } from './judgement_settings';
import type { ProjectSettingsView } from './project_settings_form';

const view: ProjectSettingsView = {
  report_hook_enabled: true,
  role_cache: null,
  agent_artifact_paths: { builtin: [], worktrees: [], extra: [] },
  zerk_policy_locked: true,
  zerk_alert_floor: 0.55,
  zerk_file_threshold: 0.5,
  zerk_send_diffs: true,
  zerk_alert_on_deterministic: false,
  zerk_notify: false,
  zerk_send_prompts: false,
  zerk_cost_ratio: 2,
  zerk_max_file_guard: 1,
};

describe('fixed judgement settings', () => {
  it('lists every value a locked build fixes, but never the notices switch', () => {
    const shown = fixedJudgementSettings(view);
    expect(shown.map(({ key, value }) => `${key}=${value}`)).toEqual([
      'zerk_cost_ratio=2.0',
      'zerk_alert_floor=0.55',
      'zerk_file_threshold=0.5',
      'zerk_max_file_guard=1.0',
      'zerk_alert_on_deterministic=no',
      'zerk_send_diffs=yes',
      'zerk_send_prompts=no',
    ]);
  });

  it('lists nothing when the build leaves the policy to the developer', () => {
    expect(fixedJudgementSettings({ ...view, zerk_policy_locked: false })).toEqual([]);
  });
});

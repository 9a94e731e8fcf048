// The judgement settings the project settings form shows but does not edit: on a build where
// Kestrune sets the alert policy they are fixed; the form lists them with their values so the
// developer sees what the judgement applies.
import type { ProjectSettingsView } from './project_settings_form';

export interface FixedSetting {
  key: string;
  label: string;
  value: string;
}

function yesNo(value: boolean): string {
  return value ? 'yes' : 'no';
}

// One decimal at least, as the settings are written ("2.0", "0.55").
function decimal(value: number): string {
  return Number.isInteger(value) ? value.toFixed(1) : String(value);
}

// The values a locked build pins, in the form's order; empty when the build leaves them to the
// developer (the form's own fields then edit cost ratio and alert floor).
export function fixedJudgementSettings(view: ProjectSettingsView): FixedSetting[] {
  if (!view.zerk_policy_locked) return [];
  return [
    { key: 'zerk_cost_ratio', label: 'Cost ratio', value: decimal(view.zerk_cost_ratio) },
    { key: 'zerk_alert_floor', label: 'Alert floor', value: decimal(view.zerk_alert_floor) },
    { key: 'zerk_file_threshold', label: 'File threshold', value: decimal(view.zerk_file_threshold) },
    { key: 'zerk_max_file_guard', label: 'File guard', value: decimal(view.zerk_max_file_guard) },
    { key: 'zerk_alert_on_deterministic', label: 'Alert on the deterministic review', value: yesNo(view.zerk_alert_on_deterministic) },
    { key: 'zerk_send_diffs', label: 'Send diffs', value: yesNo(view.zerk_send_diffs) },
    { key: 'zerk_send_prompts', label: 'Send prompts', value: yesNo(view.zerk_send_prompts) },
  ];
}

// A project's hook definitions as the Hooks panel edits them: the record the API answers, the
// form's draft, the bodies sent for a create and an update, and which field a refusal is about.
//
// The program checks every field and answers a refusal with a message that names its field; the
// page shows that message beside the field instead of repeating the rules here.

export interface HookDefinition {
  id: string;
  project_id: string;
  name: string;
  trigger_event: string;
  tool_filter: string | null;
  action: string;
  drift_threshold: string;
  fail_mode: string;
  priority: number;
  active: boolean;
  system_origin: boolean;
  install_targets: string[];
  created_at: string;
}

// The agent events a definition fires on, in the program's order.
export const kTriggerEvents: { id: string; label: string }[] = [
  { id: 'session_start', label: 'Session start' },
  { id: 'user_prompt_submit', label: 'Prompt submitted' },
  { id: 'pre_tool_use', label: 'Before a tool' },
  { id: 'post_tool_use', label: 'After a tool' },
  { id: 'stop', label: 'Turn ends' },
  { id: 'pre_compact', label: 'Before compaction' },
  { id: 'pre_shell_execution', label: 'Before a shell command' },
];
// The agents a definition can be installed into, in the program's order: those whose hook files
// take the developer's own commands (OpenCode and GitHub Copilot take only Kestrune's recorders).
export const kHookTargets: { id: string; label: string }[] = [
  { id: 'claude-code', label: 'Claude Code' },
  { id: 'codex', label: 'Codex' },
  { id: 'cursor', label: 'Cursor' },
  { id: 'gemini', label: 'Gemini CLI' },
  { id: 'antigravity', label: 'Antigravity' },
];

export function targetLabel(id: string): string {
  return kHookTargets.find((target) => target.id === id)?.label ?? id;
}

export const kDriftThresholds = ['low', 'medium', 'high'] as const;
export const kFailModes = ['open', 'closed'] as const;

export function triggerLabel(id: string): string {
  return kTriggerEvents.find((event) => event.id === id)?.label ?? id;
}

// What the form holds: texts as typed (the priority too, so a half-typed number can be shown).
export interface HookDraft {
  name: string;
  trigger_event: string;
  action: string;
  tool_filter: string;
  priority: string;
  active: boolean;
  drift_threshold: string;
  fail_mode: string;
  // The agents it is to be installed into, in the program's order.
  install_targets: string[];
}

export type HookField = keyof HookDraft;

export const kEmptyDraft: HookDraft = {
  name: '',
  trigger_event: 'stop',
  action: '',
  tool_filter: '',
  priority: '0',
  active: true,
  drift_threshold: 'medium',
  fail_mode: 'open',
  install_targets: [],
};

export function draftOf(hook: HookDefinition): HookDraft {
  return {
    name: hook.name,
    trigger_event: hook.trigger_event,
    action: hook.action,
    tool_filter: hook.tool_filter ?? '',
    priority: String(hook.priority),
    active: hook.active,
    drift_threshold: hook.drift_threshold,
    fail_mode: hook.fail_mode,
    install_targets: [...hook.install_targets],
  };
}

// The targets with one switched on or off, kept in the program's order.
export function toggledTargets(targets: readonly string[], id: string, on: boolean): string[] {
  const wanted = new Set(targets);
  if (on) wanted.add(id);
  else wanted.delete(id);
  return kHookTargets.map((target) => target.id).filter((target) => wanted.has(target));
}

export type Checked<T> = { ok: true; value: T } | { ok: false; field: HookField; message: string };

// The priority as the API reads it: a whole number in the 64-bit range JavaScript holds exactly.
function priorityOf(text: string): Checked<number> {
  const trimmed = text.trim();
  const value = Number(trimmed);
  if (trimmed === '' || !Number.isSafeInteger(value)) {
    return { ok: false, field: 'priority', message: 'priority must be a whole number' };
  }
  return { ok: true, value };
}

// The POST /hook body: every member the form holds but the targets (an empty tool filter is none).
// A new definition takes no targets: they are set by a PUT of `install_targets` right after.
export function createBody(projectId: string, draft: HookDraft): Checked<Record<string, unknown>> {
  const priority = priorityOf(draft.priority);
  if (!priority.ok) return priority;
  const body: Record<string, unknown> = {
    project_id: projectId,
    name: draft.name,
    trigger_event: draft.trigger_event,
    action: draft.action,
    priority: priority.value,
    active: draft.active,
    drift_threshold: draft.drift_threshold,
    fail_mode: draft.fail_mode,
  };
  if (draft.tool_filter !== '') body.tool_filter = draft.tool_filter;
  return { ok: true, value: body };
}

// The PUT /hook/:id body: only the members that differ from the stored hook, so an edit never
// writes back what someone else changed meanwhile. A cleared tool filter is sent as an empty one.
export function updateBody(stored: HookDefinition, draft: HookDraft): Checked<Record<string, unknown>> {
  const priority = priorityOf(draft.priority);
  if (!priority.ok) return priority;
  const body: Record<string, unknown> = {};
  if (draft.name !== stored.name) body.name = draft.name;
  if (draft.trigger_event !== stored.trigger_event) body.trigger_event = draft.trigger_event;
  if (draft.action !== stored.action) body.action = draft.action;
  if (draft.tool_filter !== (stored.tool_filter ?? '')) body.tool_filter = draft.tool_filter;
  if (priority.value !== stored.priority) body.priority = priority.value;
  if (draft.active !== stored.active) body.active = draft.active;
  if (draft.drift_threshold !== stored.drift_threshold) body.drift_threshold = draft.drift_threshold;
  if (draft.fail_mode !== stored.fail_mode) body.fail_mode = draft.fail_mode;
  if (draft.install_targets.join(',') !== stored.install_targets.join(',')) body.install_targets = draft.install_targets;
  return { ok: true, value: body };
}

// The field a refusal of the program names, or null for one about the whole request (a role,
// an unknown project).
export function fieldOfRefusal(message: string): HookField | null {
  const named: [RegExp, HookField][] = [
    [/^name\b/, 'name'],
    [/^unknown trigger_event\b/, 'trigger_event'],
    [/^action\b/, 'action'],
    [/^tool_filter\b/, 'tool_filter'],
    [/^unknown drift_threshold\b/, 'drift_threshold'],
    [/^unknown fail_mode\b/, 'fail_mode'],
    [/^invalid install_targets\b/, 'install_targets'],
  ];
  for (const [pattern, field] of named) {
    if (pattern.test(message)) return field;
  }
  return null;
}

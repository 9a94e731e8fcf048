import { describe, expect, it } from 'vitest';
import { createBody, draftOf, fieldOfRefusal, type HookDefinition, kEmptyDraft, toggledTargets, updateBody } from './hook_form';

const stored: HookDefinition = {
  id: 'h1',
  project_id: 'P',
  name: 'lint',
  trigger_event: 'pre_tool_use',
  tool_filter: 'Bash',
  action: 'npm run lint',
  drift_threshold: 'medium',
  fail_mode: 'open',
  priority: 2,
  active: true,
  system_origin: false,
  install_targets: ['codex'],
  created_at: '2030-01-01T00:00:00.000Z',
};

describe('hook definition bodies', () => {
  it('creates with every member the form holds, without an empty tool filter', () => {
    const body = createBody('P', { ...kEmptyDraft, name: 'n', action: 'echo hi', priority: ' -3 ' });
    expect(body).toEqual({
      ok: true,
      value: {
        project_id: 'P',
        name: 'n',
        trigger_event: 'stop',
        action: 'echo hi',
        priority: -3,
        active: true,
        drift_threshold: 'medium',
        fail_mode: 'open',
      },
    });
    const filtered = createBody('P', { ...kEmptyDraft, tool_filter: 'Edit' });
    expect(filtered.ok && filtered.value.tool_filter).toBe('Edit');
  });

  it('updates only what differs from the stored hook', () => {
    const cases: [string, Partial<ReturnType<typeof draftOf>>, Record<string, unknown>][] = [
      ['nothing changed', {}, {}],
      ['a rename', { name: 'lint all' }, { name: 'lint all' }],
      ['a cleared filter is sent empty', { tool_filter: '' }, { tool_filter: '' }],
      ['the same priority typed differently', { priority: '02' }, {}],
      ['switched off, failing closed', { active: false, fail_mode: 'closed' }, { active: false, fail_mode: 'closed' }],
      ['another agent too', { install_targets: ['claude-code', 'codex'] }, { install_targets: ['claude-code', 'codex'] }],
      ['no agent any more', { install_targets: [] }, { install_targets: [] }],
    ];
    for (const [name, change, expected] of cases) {
      expect(updateBody(stored, { ...draftOf(stored), ...change }), name).toEqual({ ok: true, value: expected });
    }
  });

  it('keeps the chosen agents in the program\'s order, each once', () => {
    expect(toggledTargets(['gemini'], 'claude-code', true)).toEqual(['claude-code', 'gemini']);
    expect(toggledTargets(['claude-code', 'gemini'], 'claude-code', true)).toEqual(['claude-code', 'gemini']);
    expect(toggledTargets(['claude-code', 'gemini'], 'gemini', false)).toEqual(['claude-code']);
    // A new definition's targets travel in a PUT of their own, never in the create body.
    const created = createBody('P', { ...kEmptyDraft, name: 'n', install_targets: ['codex'] });
    expect(created.ok).toBe(true);
    expect(created.ok && 'install_targets' in created.value).toBe(false);
  });

  it('refuses a priority that is no whole number before asking the program', () => {
    for (const typed of ['', '1.5', 'high', '9007199254740993']) {
      expect(createBody('P', { ...kEmptyDraft, priority: typed }), typed).toEqual({
        ok: false,
        field: 'priority',
        message: 'priority must be a whole number',
      });
    }
  });
});

describe('refusals by field', () => {
  it('places each message of the program beside the field it names', () => {
    const cases: [string, string | null][] = [
      ['name must not be empty', 'name'],
      ['name exceeds maximum size of 255 bytes', 'name'],
      ["unknown trigger_event 'Stop' (allowed: session_start, stop)", 'trigger_event'],
      ['action contains control character (U+000A) at byte 7; only tab is allowed', 'action'],
      ['tool_filter exceeds maximum size of 50000 bytes', 'tool_filter'],
      ["unknown drift_threshold 'x' (allowed: low, medium, high)", 'drift_threshold'],
      ["unknown fail_mode 'x' (allowed: open, closed)", 'fail_mode'],
      ['invalid install_targets entry: vim', 'install_targets'],
      ['project not found: P', null],
      ['named action elsewhere', null],
    ];
    for (const [message, field] of cases) expect(fieldOfRefusal(message), message).toBe(field);
  });
});

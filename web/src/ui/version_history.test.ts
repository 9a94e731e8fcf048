import { describe, expect, it } from 'vitest';
import {
  eventChangeText,
  recordChangesText,
  recordEventsPath,
  rollbackEffects,
  rollbackQuestion,
  rollbackRecordChanges,
  type SpecEventView,
  summarizeSnapshot,
  summaryText,
} from './version_history';

const event = (change: Partial<SpecEventView>): SpecEventView => ({
  id: 1,
  timestamp: '2026-01-01T00:00:00.000Z',
  entity_type: 'task',
  entity_id: 'T',
  event_type: 'update',
  field_changed: null,
  old_value: null,
  new_value: null,
  actor: 'user',
  actor_detail: '',
  snapshot_id: null,
  op_id: null,
  verified: false,
  ...change,
});

describe('record history', () => {
  it('asks for the record by kind and id, encoded', () => {
    expect(recordEventsPath({ entityType: 'context_node', entityId: 'a b&c' })).toBe(
      '/api/v1/internal/version/events?entity_type=context_node&entity_id=a+b%26c',
    );
  });

  it('shows a field change as old → new, and an event without a field by its kind', () => {
    const cases: [Partial<SpecEventView>, string][] = [
      [{ field_changed: 'status', old_value: 'pending', new_value: 'done' }, 'status: pending → done'],
      [{ field_changed: 'spec', old_value: '', new_value: null }, 'spec: (empty) → —'],
      [{ field_changed: 'content', old_value: 'x'.repeat(200), new_value: 'y' }, `content: ${'x'.repeat(79)}… → y`],
      [{ event_type: 'create' }, 'create'],
      [{ event_type: 'restore', actor: 'system', actor_detail: 'rollback' }, 'restore (rollback)'],
    ];
    for (const [change, text] of cases) expect(eventChangeText(event(change))).toBe(text);
  });
});

// The bodies the program captures, and the positional form a rollback also reads.
const objectState = JSON.stringify({
  projects: [{ id: 'P', name: 'Plan' }, { id: 'Q', name: 'Other' }],
  phases: [{ id: 'PH' }],
  tasks: [{ id: 'T1' }, { id: 'T2' }, { id: 'T3' }],
  decisions: [],
  hooks: [],
  context_nodes: [{ id: 'n' }],
  context_edges: [],
  file_mappings: [],
});
const positionalState = JSON.stringify([[['P', 'Plan']], [], [['T1']], [], [], [], [], []]);

describe('snapshot summary', () => {
  it('counts projects, phases, tasks and nodes in either form', () => {
    const summary = summarizeSnapshot(objectState);
    expect(summary?.projects).toEqual([
      { id: 'P', name: 'Plan' },
      { id: 'Q', name: 'Other' },
    ]);
    expect(summaryText(summary!)).toBe('2 projects · 1 phase · 3 tasks · 1 node');
    expect(summaryText(summarizeSnapshot(positionalState)!)).toBe('1 project · 0 phases · 1 task · 0 nodes');
  });

  it('is none for a body that is no plan state', () => {
    for (const text of ['{', 'null', '"x"', '{"projects":[]}']) expect(summarizeSnapshot(text)).toBeNull();
  });
});

describe('rollback confirmation', () => {
  it('names the projects the snapshot rewrites or re-creates and those only the current list holds', () => {
    const effects = rollbackEffects(
      [
        { id: 'P', name: 'Plan' },
        { id: 'G', name: 'Gone since' },
        { id: 'P', name: 'Plan' },
      ],
      [
        { id: 'P', name: 'Plan' },
        { id: 'N', name: 'New since' },
      ],
    );
    expect(effects.changed.map((p) => p.id)).toEqual(['P', 'G']);
    expect(effects.deleted.map((p) => p.id)).toEqual(['N']);
    expect(rollbackQuestion({ id: 3, label: 'before the refactor' }, effects)).toBe(
      'Roll the plan back to snapshot 3 (before the refactor)?\nChanged: "Plan", "Gone since".\nDeleted: "New since".',
    );
  });

  it('says so when the snapshot and the current list are both empty', () => {
    expect(rollbackQuestion({ id: 1, label: null }, rollbackEffects([], []))).toBe('Roll the plan back to snapshot 1?\nNo project is changed.');
  });
});

describe('the records a rollback changes', () => {
  const state = (tasks: unknown[], phases: unknown[] = []) =>
    JSON.stringify({ projects: [{ id: 'p', name: 'P' }], phases, tasks, decisions: [], hooks: [], context_nodes: [], context_edges: [], file_mappings: [] });

  it('names what it rewrites, re-creates and deletes, kind by kind', () => {
    const then = state([{ id: 't1', name: 'Parser', status: 'done' }, { id: 't2', name: 'Lexer' }], [{ id: 'ph', name: 'One' }]);
    const now = state([{ id: 't1', name: 'Parser', status: 'review' }, { id: 't3', name: 'Extra' }], [{ id: 'ph', name: 'One' }]);
    const changes = rollbackRecordChanges(then, now);
    expect(changes).toEqual([{ kind: 'task', rewritten: ['Parser'], restored: ['Lexer'], deleted: ['Extra'] }]);
    expect(recordChangesText(changes!)).toBe(
      'Records changed: 1 task rewritten ("Parser"); 1 task re-created ("Lexer"); 1 task deleted ("Extra").',
    );
  });

  it('counts past the first names, says when nothing differs, and reads no broken body', () => {
    const many = state(['a', 'b', 'c', 'd'].map((id) => ({ id, name: id.toUpperCase() })));
    expect(recordChangesText(rollbackRecordChanges(many, state([]))!)).toBe('Records changed: 4 tasks re-created ("A", "B", "C" and 1 more).');
    expect(recordChangesText(rollbackRecordChanges(many, many)!)).toBe('No record differs from the snapshot.');
    expect(rollbackRecordChanges('{', many)).toBeNull();
  });
});

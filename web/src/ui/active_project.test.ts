import { describe, expect, it } from 'vitest';
import type { Selection } from '../project/selection';
import { type ActiveProject, activationChip, isUnreachable } from './active_project';

describe('active project', () => {
  it('calls a project unreachable only when the program reports its own folder gone', () => {
    const cases: [string, ActiveProject | undefined, string | null, boolean][] = [
      ['folder gone', { active_project_id: 'p1', root_reachable: false }, 'p1', true],
      ['folder there', { active_project_id: 'p1', root_reachable: true }, 'p1', false],
      ['nobody knows', { active_project_id: 'p1', root_reachable: null }, 'p1', false],
      ["another project's folder", { active_project_id: 'p2', root_reachable: false }, 'p1', false],
      ['nothing selected', { active_project_id: 'p1', root_reachable: false }, null, false],
      ['not read yet', undefined, 'p1', false],
    ];
    for (const [what, active, selected, expected] of cases) expect(isUnreachable(active, selected), what).toBe(expected);
  });
});

describe('the project bar\'s activation chip', () => {
  const selected: Selection = { id: 'p1', name: 'One', activated: 'p1', activationError: null, activating: false, noFolder: false, stopped: null };
  it.each<[string, Partial<Selection>, boolean, string | null]>([
    ['active', {}, true, 'Active'],
    // Stopped: the last activation no longer means anything is watched.
    ['active, program stopped', {}, false, 'Kestrune unreachable'],
    ['nothing selected, program stopped', { id: null }, false, 'Kestrune unreachable'],
    ['nothing selected', { id: null }, true, null],
    ['no folder', { activated: null, noFolder: true }, true, 'No folder linked'],
    ['refused', { activated: null, activationError: 'project not found: p1' }, true, 'Not active'],
    ['activating', { activating: true }, true, 'Activating…'],
    ['selected without watching', { activated: null }, true, 'Not activated'],
  ])('%s', (_what, change, reachable, text) => {
    expect(activationChip({ ...selected, ...change }, reachable)?.text ?? null).toBe(text);
  });
  // Its folder renamed or moved away: the project is not watched, whatever its activation said.
  it.each<[string, Partial<Selection>, string]>([
    ['active', {}, 'Folder missing'],
    ['activating', { activating: true }, 'Activating…'],
    ['selected without watching', { activated: null }, 'Not activated'],
  ])('folder gone, %s', (_what, change, text) => {
    expect(activationChip({ ...selected, ...change }, true, true)?.text).toBe(text);
  });
});

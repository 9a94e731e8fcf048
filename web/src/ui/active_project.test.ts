import { describe, expect, it } from 'vitest';
import { type ActiveProject, isUnreachable } from './active_project';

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

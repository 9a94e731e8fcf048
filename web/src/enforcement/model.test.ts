import { describe, expect, it } from 'vitest';
import { coverageRows, payloadMembers, settlePath, touchesEnforcement } from './model';

describe('enforcement model', () => {
  it('puts each pair of counters on its own row', () => {
    const rows = coverageRows({
      constraints_total: 1,
      constraints_enforceable: 2,
      non_goals_total: 3,
      non_goals_enforceable: 4,
      decisions_total: 5,
      decisions_enforceable: 6,
      phases_total: 7,
      phases_enforceable: 8,
      spec_docs_total: 9,
      spec_docs_enforceable: 10,
    });
    expect(rows.map((r) => [r.label, r.total, r.enforceable])).toEqual([
      ['Constraints', 1, 2],
      ['Non-goals', 3, 4],
      ['Decisions', 5, 6],
      ['Phases', 7, 8],
      ['Spec documents', 9, 10],
    ]);
  });

  it.each([
    ['texts bare, other values as JSON', '{"pattern":"axios","globs":["a/**"],"n":2}', [['pattern', 'axios'], ['globs', '["a/**"]'], ['n', '2']]],
    ['not JSON: shown whole', 'not json', [['payload', 'not json']]],
    ['an array is not an object', '["x"]', [['payload', '["x"]']]],
    ['null is not an object', 'null', [['payload', 'null']]],
  ])('lists the payload: %s', (_name, payload, members) => {
    expect(payloadMembers(payload)).toEqual(members);
  });

  it('refreshes on changes to the plan and its proposals only', () => {
    expect(touchesEnforcement(['task', 'enforcement_proposal'])).toBe(true);
    expect(touchesEnforcement(['file_mapping'])).toBe(true);
    expect(touchesEnforcement(['task', 'active_ticket', 'task_report'])).toBe(false);
    expect(touchesEnforcement([42, null])).toBe(false);
  });

  it('keeps a proposal id inside its path segment', () => {
    expect(settlePath('a/b?c', 'accept')).toBe('/api/v1/internal/enforcement/proposals/a%2Fb%3Fc/accept');
  });
});

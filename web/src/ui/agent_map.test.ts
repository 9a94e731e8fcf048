import { describe, expect, it } from 'vitest';
import { agentMapPath, type IndexStaleness, intentBytes, kIntentLimitBytes, scoreText, stalenessText } from './agent_map';

describe('the agent map request', () => {
  it('sends the intent and the hidden flag, escaped', () => {
    expect(agentMapPath('p/1', 'Fix the API-gateway & routing', true)).toBe(
      '/api/v1/internal/project/p%2F1/agent-map?intent=Fix+the+API-gateway+%26+routing&include_hidden=true',
    );
    expect(agentMapPath('p', '', false)).toBe('/api/v1/internal/project/p/agent-map?intent=&include_hidden=false');
  });

  it('counts the intent in UTF-8 bytes, as the program limits it', () => {
    expect(intentBytes('a'.repeat(kIntentLimitBytes))).toBe(4000);
    expect(intentBytes('é'.repeat(2000))).toBe(4000);
    expect(intentBytes(`${'é'.repeat(2000)}x`)).toBe(4001);
  });
});

describe('what the tab shows', () => {
  it.each([
    [0.75, '0.75'],
    [1, '1.00'],
    [null, null],
    [Number.NaN, null],
  ])('score %s reads %s', (score, text) => {
    expect(scoreText(score)).toBe(text);
  });

  const staleness = (change: Partial<IndexStaleness>): IndexStaleness => ({
    index_as_of: '2026-01-01T00:00:00.000Z',
    index_age_days: 0,
    pending_changes: 0,
    stale: false,
    reasons: [],
    ...change,
  });
  it.each([
    { what: 'fresh', value: staleness({ pending_changes: 1 }), text: 'Last node change today. 1 file change waiting for review.' },
    { what: 'old', value: staleness({ index_age_days: 9, pending_changes: 3 }), text: 'Last node change 9 days ago. 3 file changes waiting for review.' },
    { what: 'empty', value: staleness({ index_as_of: null, index_age_days: null }), text: 'No active context nodes. 0 file changes waiting for review.' },
    { what: 'unreadable', value: staleness({ index_as_of: 'soon', index_age_days: null }), text: 'Last node change: soon. 0 file changes waiting for review.' },
  ])('staleness line when $what', ({ value, text }) => {
    expect(stalenessText(value)).toBe(text);
  });
});

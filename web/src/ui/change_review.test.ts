import { describe, expect, it } from 'vitest';
import { ingestBody, ingestPath, purgeCountPath, purgeCountText, purgedText, syncSummary, verdictPath } from './change_review';

describe('change review', () => {
  it('puts the change id and project id into their paths escaped', () => {
    expect(verdictPath('a/b 1')).toBe('/api/v1/internal/changes/a%2Fb%201/action');
    expect(ingestPath('7')).toBe('/api/v1/internal/changes/7/ingest');
    const count = new URL(purgeCountPath('p&q=1'), 'http://h');
    expect(count.pathname).toBe('/api/v1/internal/changes/purge-ignored/count');
    expect(count.searchParams.get('project_id')).toBe('p&q=1');
  });

  it.each([
    { what: 'an empty title', title: '  ', content: 'x', refusal: 'Give the node a title.' },
    { what: 'empty content', title: 'Auth', content: ' \n', refusal: 'Give the node some content.' },
  ])('refuses $what before sending', ({ title, content, refusal }) => {
    expect(ingestBody('p', { title, content, type: 'rule' })).toEqual({ ok: false, message: refusal });
  });

  it('sends the trimmed title as a project-scope node of the chosen type', () => {
    expect(ingestBody('p', { title: ' Auth flow ', content: 'Tokens live 1h', type: 'standard' })).toEqual({
      ok: true,
      body: { new_node: { project_id: 'p', name: 'Auth flow', type: 'standard', scope_level: 'project', content: 'Tokens live 1h' } },
    });
  });

  it.each([
    { detected: 0, pending: 0, text: 'Git is in step: no new changes.' },
    { detected: 1, pending: 1, text: '1 change found, 1 pending review.' },
    { detected: 3, pending: 3, text: '3 changes found, 3 pending review.' },
  ])('summarises a sync that found $detected', ({ detected, pending, text }) => {
    const summary = { total: detected, expected: 0, growth: 0, drift: 0, unknown: 0, pending_review: pending };
    expect(syncSummary({ batch_id: 'b', changes_detected: detected, summary })).toBe(text);
  });

  it('words the purge count and its outcome', () => {
    expect(purgeCountText(0)).toBe('No pending changes under ignored paths.');
    expect(purgeCountText(1)).toBe('1 pending change under ignored paths.');
    expect(purgeCountText(12)).toBe('12 pending changes under ignored paths.');
    expect(purgedText(1)).toBe('Purged 1 change.');
    expect(purgedText(0)).toBe('Purged 0 changes.');
  });
});

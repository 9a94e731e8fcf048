import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../api/errors';
import {
  type ApplyResult,
  applicableCount,
  applyCounts,
  applySettings,
  estimatePath,
  isOffline,
  type Pass2Estimate,
  pass2Summary,
  runEstimate,
  unlistedSkips,
  usdText,
} from './import_results';
import type { ImportGap } from './project_import';

function applied(fields: Partial<ApplyResult>): ApplyResult {
  return {
    nodes_created: 0,
    nodes_updated: 0,
    nodes_deleted: 0,
    edges_created: 0,
    mappings_created: 0,
    mappings_deleted: 0,
    nodes_skipped: 0,
    skipped_reasons: [],
    ...fields,
  };
}

describe('the apply', () => {
  it('applies only accepted and edited items', () => {
    const statuses = ['pending', 'accepted', 'rejected', 'edited', 'accepted'] as const;
    expect(applicableCount(statuses.map((status) => ({ status })))).toBe(3);
    expect(applicableCount([{ status: 'pending' }, { status: 'rejected' }])).toBe(0);
  });

  it('lists every count of the answer, withheld content last', () => {
    const lines = applyCounts(applied({ nodes_created: 3, mappings_created: 3, nodes_skipped: 1, skipped_reasons: ['x: y'] }));
    expect(lines.map((line) => [line.field, line.count])).toEqual([
      ['nodes_created', 3],
      ['nodes_updated', 0],
      ['nodes_deleted', 0],
      ['mappings_created', 3],
      ['mappings_deleted', 0],
      ['edges_created', 0],
      ['nodes_skipped', 1],
    ]);
  });

  it.each<[string, Partial<ApplyResult>, string[]]>([
    // A tech-stack item makes no node, yet the apply did something.
    ['a tech-stack item alone', { tech_stack_entries: 1 }, ["Set the project's tech stack: 1 entry from the scan."]],
    [
      'documents that filled the project and its decisions',
      { decisions_imported: 2, project_fields_set: ['description', 'goal_statement', 'constraints'] },
      ['Copied 2 decisions from the documents into the decision log.', "Filled the project's description, goal and constraints from its documents."],
    ],
    ['nothing at all', {}, ["Nothing changed: the project's context already held every applied item."]],
    ['nodes only', { nodes_updated: 2 }, []],
    // An older program answers without these members.
    ['an answer without them', { tech_stack_entries: undefined, project_fields_set: undefined, nodes_created: 1 }, []],
  ])('says what it set and copied: %s', (_what, fields, lines) => {
    expect(applySettings(applied(fields))).toEqual(lines);
  });

  it.each([
    ['every blocked item listed', 2, 2, 0],
    ['more blocked items than the answer lists', 57, 50, 7],
    ['no blocked item', 0, 0, 0],
  ])('%s: counts the ones without a reason', (_what, skipped, listed, more) => {
    const reasons = Array.from({ length: listed }, (_, i) => `Item ${i}: Contains blocked phrase: 'ignore previous instructions'`);
    expect(unlistedSkips(applied({ nodes_skipped: skipped, skipped_reasons: reasons }))).toBe(more);
  });
});

function gap(id: string, selected: number, processed_at: string | null = null): ImportGap {
  return { id, project_id: 'p', scan_id: 's', category: 'spec', description: id, suggested_sources: '[]', selected, processed_at };
}

const kEstimate: Pass2Estimate = {
  total_tokens: 13000,
  estimated_cost_usd: 0.117,
  gap_estimates: [
    { gap_id: 'arch', category: 'architecture', description: '', tokens: 4000, estimated_cost_usd: 0.036 },
    { gap_id: 'spec', category: 'spec', description: '', tokens: 3000, estimated_cost_usd: 0.027 },
    { gap_id: 'schema', category: 'schema', description: '', tokens: 3000, estimated_cost_usd: 0.027 },
    { gap_id: 'env', category: 'environment', description: '', tokens: 3000, estimated_cost_usd: 0.027 },
  ],
};

describe('the second-pass estimate', () => {
  it('reads the scan\'s estimate by its id', () => {
    expect(estimatePath('a b&c')).toBe('/api/v1/internal/import/estimate?scan_id=a+b%26c');
  });

  it.each([
    [0, '$0.00'],
    [0.018, '$0.018'],
    [0.0315, '$0.0315'],
    [0.117, '$0.117'],
    [0.081, '$0.081'],
    [1.5, '$1.50'],
    [12, '$12.00'],
    [0.000009, '< $0.0001'],
    [Number.NaN, '$0.00'],
  ])('prices %s dollars as %s', (cost, text) => {
    expect(usdText(cost)).toBe(text);
  });

  it('prices the next run from the chosen gaps not analysed yet', () => {
    const gaps = [gap('arch', 1), gap('spec', 1, '2026-12-18T07:00:00.000Z'), gap('schema', 0), gap('env', 1)];
    const next = runEstimate(gaps, kEstimate);
    expect([next.gaps, next.tokens]).toEqual([2, 7000]);
    expect(next.cost).toBeCloseTo(0.063, 10);
  });

  it('prices a chosen gap the estimate does not know as nothing, and no chosen gap as an empty run', () => {
    expect(runEstimate([gap('new', 1)], kEstimate)).toEqual({ gaps: 1, tokens: 0, cost: 0 });
    expect(runEstimate([gap('arch', 0)], kEstimate)).toEqual({ gaps: 0, tokens: 0, cost: 0 });
  });
});

describe('the second-pass run', () => {
  it.each([
    [{ items_created: 1, tokens_used: 812, skipped: 0 }, 'Second pass created 1 item using 812 tokens.'],
    [{ items_created: 0, tokens_used: 0, skipped: 0 }, 'Second pass created 0 items using 0 tokens.'],
    [
      { items_created: 4, tokens_used: 12345, skipped: 1 },
      'Second pass created 4 items using 12,345 tokens. 1 gap was skipped: a source could not be read; the next run tries again.',
    ],
    [
      { items_created: 0, tokens_used: 1, skipped: 2 },
      'Second pass created 0 items using 1 token. 2 gaps were skipped: a source could not be read; the next run tries again.',
    ],
  ])('sums up %j', (result, text) => {
    expect(pass2Summary(result)).toBe(text);
  });

  it.each([
    ['no gateway configured', true, 503, '{"error":{"code":"SERVICE_UNAVAILABLE","message":"LLM service not configured"}}'],
    ['another unavailable service', false, 503, '{"error":{"code":"SERVICE_UNAVAILABLE","message":"database busy"}}'],
    ['no gap chosen', false, 400, '{"error":{"code":"VALIDATION_ERROR","message":"no gaps selected for Pass 2 analysis"}}'],
  ])('%s reads as offline: %s', (_what, offline, status, body) => {
    expect(isOffline(new ApiRequestError('POST', '/api/v1/internal/import/pass2', status, body))).toBe(offline);
  });
});

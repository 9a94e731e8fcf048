import { describe, expect, it } from 'vitest';
import { confidenceLabel, deriveSummaryRows, edgeSentence, outcomeText, proposalSentence, signalSummaries } from './context_edges';

const names = new Map([
  ['a', 'Billing rules'],
  ['b', 'Invoice spec'],
]);

describe('edge sentences', () => {
  it.each([
    ['leaving the node', 'a', { outgoing: true, otherId: 'b', text: 'depends on Invoice spec' }],
    ['arriving at the node', 'b', { outgoing: false, otherId: 'a', text: 'Billing rules depends on this' }],
  ])('reads an edge %s from that side', (_, nodeId, expected) => {
    expect(edgeSentence({ source_node_id: 'a', target_node_id: 'b', relationship: 'depends_on' }, nodeId, names)).toMatchObject(expected);
  });

  it('names an unknown node by its id and an unknown relationship as stored', () => {
    expect(edgeSentence({ source_node_id: 'a', target_node_id: 'gone', relationship: 'mentions' }, 'a', names).text).toBe('mentions gone');
    expect(proposalSentence({ source_node_id: 'a', target_node_id: 'b', relationship: 'related_to' }, names)).toBe(
      'Billing rules is related to Invoice spec',
    );
  });

  it('shows confidence only when there is one', () => {
    expect(confidenceLabel(0.834)).toBe('83% confidence');
    expect(confidenceLabel(null)).toBeNull();
  });

  it('words each review outcome, and an unexpected one as the program sent it', () => {
    expect(outcomeText('removed')).toBe('The edge was removed.');
    expect(outcomeText('promoted')).toBe('The edge was kept as a manual edge.');
    expect(outcomeText('already_settled')).toContain('settled');
    expect(outcomeText('vanished')).toBe('The program answered "vanished".');
  });
});

describe('signal summaries', () => {
  it('reads each known signal with its score and main evidence, in stored order', () => {
    const signals = JSON.stringify({
      content_reference: {
        evidence: {
          damped_terms: [{ targets: 4, term: 'invoice', weight: 0.25 }],
          direct_mentions: 2,
          matched_terms: ['billing', 'ledger'],
          mention_count: 5,
          sample_excerpts: [{ excerpt: 'Billing   rules\napply here', line: 12 }],
        },
        score: 0.5,
      },
      mapping_overlap: { evidence: { intersection_count: 3, jaccard: 0.43, sample_shared_files: ['src/a.ts', 'src/b.ts'], union_count: 7 }, score: 0.43 },
      topology_bridge: {
        evidence: { bridge_count: 1, sample_imports: [{ from_file: 'src/a.ts', symbol: 'Ledger', to_file: 'src/b.ts' }] },
        score: 0.8,
      },
    });
    expect(signalSummaries(signals)).toEqual([
      {
        name: 'content_reference',
        label: 'Content reference',
        score: '0.50',
        evidence: ['5 mentions, 2 direct', 'terms: billing, ledger', 'common terms weighed down: invoice (4 nodes)', 'line 12: “Billing rules apply here”'],
      },
      { name: 'mapping_overlap', label: 'Mapping overlap', score: '0.43', evidence: ['3 shared files of 7', 'e.g. src/a.ts, src/b.ts'] },
      { name: 'topology_bridge', label: 'Topology bridge', score: '0.80', evidence: ['1 import links the two nodes\' files', 'src/a.ts → src/b.ts (Ledger)'] },
    ]);
  });

  it.each([
    ['a manual edge\'s empty object', '{}', []],
    ['an empty text', '', []],
    ['a score the writer stored as null', '{"topology_bridge":{"evidence":{"bridge_count":2},"score":null}}', [
      { name: 'topology_bridge', label: 'Topology bridge', score: null, evidence: ['2 imports link the two nodes\' files'] },
    ]],
    ['a signal this page does not know', '{"name_match":{"evidence":{"hits":3,"terms":["a","b"],"where":{"x":1}},"score":0.7}}', [
      { name: 'name_match', label: 'name match', score: '0.70', evidence: ['hits: 3', 'terms: 2 items', 'where: {"x":1}'] },
    ]],
    ['an entry that is not an object', '{"topology_bridge":3}', [{ name: 'topology_bridge', label: 'Topology bridge', score: null, evidence: ['3'] }]],
    ['text that is not JSON', '{"topology', [{ name: '', label: 'Unreadable signals', score: null, evidence: ['{"topology'] }]],
    ['JSON that is not an object', '[1,2]', [{ name: '', label: 'Unreadable signals', score: null, evidence: ['[1,2]'] }]],
  ])('copes with %s', (_, text, expected) => {
    expect(signalSummaries(text)).toEqual(expected);
  });

  it('cuts a long excerpt so one row stays readable', () => {
    const long = 'x'.repeat(500);
    const [summary] = signalSummaries(JSON.stringify({ content_reference: { evidence: { sample_excerpts: [{ excerpt: long, line: 1 }] }, score: 0.3 } }));
    expect(summary.evidence[0].length).toBeLessThan(140);
    expect(summary.evidence[0].endsWith('…”')).toBe(true);
  });
});

describe('derivation summary', () => {
  it('lists every count of the run, errors as their number', () => {
    expect(
      deriveSummaryRows({ run_id: 'r', edges_added: 2, edges_refreshed: 1, removals_proposed: 0, candidates_below_threshold: 5, errors: ['x failed'] }),
    ).toEqual([
      ['Edges added', '2'],
      ['Edges refreshed', '1'],
      ['Removals proposed', '0'],
      ['Below threshold', '5'],
      ['Errors', '1'],
    ]);
  });
});

import { describe, expect, it } from 'vitest';
import {
  baselineText,
  coverageLines,
  type DriftCoverage,
  type DriftEntry,
  type DriftEvidence,
  type DriftReport,
  driftReportsPath,
  evidenceText,
  groupDriftEntries,
  noFindingsText,
  reportStanding,
  severityCounts,
  unacknowledgedHigh,
} from './drift';

const entry = (kind: string, severity: string, summary: string): DriftEntry =>
  ({ kind, severity, summary, evidence: [], spec_ref: null }) as DriftEntry;

const coverage: DriftCoverage = {
  constraints_total: 2,
  constraints_enforceable: 1,
  non_goals_total: 0,
  non_goals_enforceable: 0,
  decisions_total: 3,
  decisions_enforceable: 0,
  tech_stack_total: 1,
  tech_stack_enforceable: 1,
  phase_has_globs: null,
  baseline_present: false,
  detectors_applicable: 3,
  detectors_skipped: [],
};

const report = (id: string, entries: DriftEntry[], acknowledged?: boolean): DriftReport => ({
  project_id: 'p',
  generated_at: '2026-01-01T00:00:00Z',
  entries,
  id,
  diagnostics: [],
  coverage,
  ...(acknowledged === undefined ? {} : { trigger_kind: 'full_scan', acknowledged }),
});

describe('drift findings', () => {
  it('groups findings by detector in the panel order, most severe first within a group', () => {
    // The program lists kinds in byte order; the panel shows tech stack first and keeps
    // unknown kinds (a newer program) at the end rather than dropping them.
    const groups = groupDriftEntries([
      entry('constraint', 'low', 'c-low'),
      entry('scope', 'high', 's'),
      entry('future_kind', 'medium', 'f'),
      entry('constraint', 'high', 'c-high'),
      entry('tech_stack', 'medium', 't'),
      entry('constraint', 'medium', 'c-medium'),
    ]);
    expect(groups.map((g) => [g.kind, g.label, g.entries.map((e) => e.summary)])).toEqual([
      ['tech_stack', 'Tech stack', ['t']],
      ['constraint', 'Constraints', ['c-high', 'c-medium', 'c-low']],
      ['scope', 'Non-goals', ['s']],
      ['future_kind', 'future kind', ['f']],
    ]);
    expect(groupDriftEntries([])).toEqual([]);
  });

  it('words every kind of evidence', () => {
    const cases: [DriftEvidence, string][] = [
      [{ type: 'file_line', path: 'src/a.rs', line: 2 }, 'src/a.rs:2'],
      [{ type: 'file', path: 'vendor/x.js' }, 'vendor/x.js'],
      [{ type: 'dependency_version', name: 'react', expected: '18.2.0', found: '17.0.2' }, 'react: plan 18.2.0, found 17.0.2'],
      [{ type: 'spec_field', field: 'tech_stack.frontend', expected: 'react', found: 'vue' }, 'tech_stack.frontend: plan react, found vue'],
    ];
    for (const [evidence, text] of cases) expect(evidenceText(evidence)).toBe(text);
  });

  it('counts severities', () => {
    expect(severityCounts([entry('scope', 'high', ''), entry('scope', 'high', ''), entry('decision', 'low', '')])).toEqual({ high: 2, medium: 0, low: 1 });
  });

  it('warns only about listed, unacknowledged reports with a high finding', () => {
    const reports = [
      report('open-high', [entry('constraint', 'high', 'x')], false),
      report('acked-high', [entry('constraint', 'high', 'x')], true),
      report('open-medium', [entry('constraint', 'medium', 'x')], false),
      report('open-empty', [], false),
      // A fresh check's answer does not say whether it was acknowledged.
      report('fresh-high', [entry('constraint', 'high', 'x')]),
    ];
    expect(unacknowledgedHigh(reports).map((r) => r.id)).toEqual(['open-high']);
  });
});

describe('drift words', () => {
  it('says what a baseline recorded, an empty folder included', () => {
    expect(baselineText(1)).toBe('Baseline set: 1 file recorded.');
    expect(baselineText(42)).toBe('Baseline set: 42 files recorded.');
    expect(baselineText(0)).toContain('no baseline');
  });

  it('words the coverage, with and without an active phase', () => {
    expect(coverageLines(coverage)).toEqual([
      '1 of 2 constraints checkable',
      'no non-goals',
      '0 of 3 decisions checkable',
      '1 of 1 tech-stack entries checkable',
      'no active phase',
      'no baseline set',
      '3 of 5 detectors applicable',
    ]);
    expect(coverageLines({ ...coverage, phase_has_globs: false, baseline_present: true })).toContain('the active phase has no path globs');
    expect(coverageLines({ ...coverage, phase_has_globs: true, baseline_present: true })).toContain('baseline set');
  });

  it('claims an all-clear only for a complete check that had something to check', () => {
    const limit = { source: 'search_limit', message: 'constraint search stopped at its limit', spec_ref: null };
    const other = { source: 'constraint', message: 'malformed regex pattern (', spec_ref: 'constraints[0]' };
    const cases: [string, DriftReport, string, string][] = [
      ['complete', { ...report('a', []), diagnostics: [other] }, 'clear', 'No drift found: the folder matches'],
      ['cut short by the search limit', { ...report('b', []), diagnostics: [other, limit] }, 'partial', 'but the check was partial'],
      ['no detector applicable', { ...report('c', []), coverage: { ...coverage, detectors_applicable: 0 } }, 'nothing-checked', 'Nothing to check'],
    ];
    for (const [what, given, standing, words] of cases) {
      expect(reportStanding(given), what).toBe(standing);
      expect(noFindingsText(given), what).toContain(words);
    }
  });

  it('lists a project\'s reports with its id escaped', () => {
    expect(driftReportsPath('a b&c')).toBe('/api/v1/internal/drift/reports?project_id=a%20b%26c&limit=20');
  });
});

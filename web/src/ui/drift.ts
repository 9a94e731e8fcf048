// Drift reports as the Drift panel and the project bar show them: the routes, the findings grouped
// by the detector that made them, severities, evidence, coverage and the skipped detectors in
// words. The records are the program's (…/drift/check, …/drift/reports); the words are the page's.

export type DriftKind = 'tech_stack' | 'constraint' | 'scope' | 'phase_boundary' | 'decision';
export type DriftSeverity = 'high' | 'medium' | 'low';

export type DriftEvidence =
  | { type: 'file_line'; path: string; line: number }
  | { type: 'file'; path: string }
  | { type: 'dependency_version'; name: string; expected: string; found: string }
  | { type: 'spec_field'; field: string; expected: string; found: string };

export interface DriftEntry {
  kind: DriftKind;
  severity: DriftSeverity;
  summary: string;
  evidence: DriftEvidence[];
  spec_ref: string | null;
}

export interface DriftDiagnostic {
  source: string;
  message: string;
  spec_ref: string | null;
}

export interface DetectorSkip {
  name: string;
  reason: string;
}

export interface DriftCoverage {
  constraints_total: number;
  constraints_enforceable: number;
  non_goals_total: number;
  non_goals_enforceable: number;
  decisions_total: number;
  decisions_enforceable: number;
  tech_stack_total: number;
  tech_stack_enforceable: number;
  phase_has_globs: boolean | null;
  baseline_present: boolean;
  detectors_applicable: number;
  detectors_skipped: DetectorSkip[];
}

// A fresh check carries `id` but no `trigger_kind` or `acknowledged`; a listed report has all.
export interface DriftReport {
  project_id: string;
  generated_at: string;
  entries: DriftEntry[];
  id: string | null;
  diagnostics: DriftDiagnostic[];
  coverage: DriftCoverage;
  trigger_kind?: string;
  acknowledged?: boolean;
}

export interface BaselineAnswer {
  files: number;
}

const kInternal = '/api/v1/internal';
export const kDriftCheckPath = `${kInternal}/drift/check`;
export const kDriftBaselinePath = `${kInternal}/drift/baseline`;
export const kDriftAcknowledgePath = `${kInternal}/drift/reports/acknowledge`;
// How many stored reports the panel lists; the program keeps about a hundred per project.
export const kDriftReportsShown = 20;

export function driftReportsPath(projectId: string, limit = kDriftReportsShown): string {
  return `${kInternal}/drift/reports?project_id=${encodeURIComponent(projectId)}&limit=${limit}`;
}

// The detectors in the order the panel shows their findings: plan-wide pins first, then what a
// file shows, then where files sit, then what decisions forbid.
export const kDriftKinds: { kind: DriftKind; label: string }[] = [
  { kind: 'tech_stack', label: 'Tech stack' },
  { kind: 'constraint', label: 'Constraints' },
  { kind: 'scope', label: 'Non-goals' },
  { kind: 'phase_boundary', label: 'Phase boundary' },
  { kind: 'decision', label: 'Decisions' },
];

export function driftKindLabel(kind: string): string {
  return kDriftKinds.find((known) => known.kind === kind)?.label ?? kind.replaceAll('_', ' ');
}

const kSeverityRank: Record<string, number> = { high: 2, medium: 1, low: 0 };

export function severityRank(severity: string): number {
  return kSeverityRank[severity] ?? 0;
}

export interface DriftGroup {
  kind: string;
  label: string;
  entries: DriftEntry[];
}

// Findings grouped by detector, in the panel's order (a kind this page does not know comes last);
// within a group the most severe first, otherwise as the program listed them.
export function groupDriftEntries(entries: readonly DriftEntry[]): DriftGroup[] {
  const byKind = new Map<string, DriftEntry[]>();
  for (const entry of entries) {
    const list = byKind.get(entry.kind) ?? [];
    list.push(entry);
    byKind.set(entry.kind, list);
  }
  const order = (kind: string) => {
    const at = kDriftKinds.findIndex((known) => known.kind === kind);
    return at < 0 ? kDriftKinds.length : at;
  };
  return [...byKind.entries()]
    .sort(([a], [b]) => order(a) - order(b) || (a < b ? -1 : a > b ? 1 : 0))
    .map(([kind, list]) => ({
      kind,
      label: driftKindLabel(kind),
      entries: [...list].sort((a, b) => severityRank(b.severity) - severityRank(a.severity)),
    }));
}

export function severityCounts(entries: readonly DriftEntry[]): Record<DriftSeverity, number> {
  const counts: Record<DriftSeverity, number> = { high: 0, medium: 0, low: 0 };
  for (const entry of entries) if (entry.severity in counts) counts[entry.severity] += 1;
  return counts;
}

export function evidenceText(evidence: DriftEvidence): string {
  switch (evidence.type) {
    case 'file_line':
      return `${evidence.path}:${evidence.line}`;
    case 'file':
      return evidence.path;
    case 'dependency_version':
      return `${evidence.name}: plan ${evidence.expected}, found ${evidence.found}`;
    case 'spec_field':
      return `${evidence.field}: plan ${evidence.expected}, found ${evidence.found}`;
    default:
      return JSON.stringify(evidence);
  }
}

export function findingsText(count: number): string {
  return count === 0 ? 'No findings' : `${count} finding${count === 1 ? '' : 's'}`;
}

export function baselineText(files: number): string {
  if (files === 0) return 'The folder holds no file to record: the project has no baseline now.';
  return `Baseline set: ${files} file${files === 1 ? '' : 's'} recorded.`;
}

function ofTotal(enforceable: number, total: number, what: string): string {
  return total === 0 ? `no ${what}` : `${enforceable} of ${total} ${what} checkable`;
}

// The coverage of one check as short lines: how much of the plan a machine could check.
export function coverageLines(coverage: DriftCoverage): string[] {
  const phase =
    coverage.phase_has_globs === null
      ? 'no active phase'
      : coverage.phase_has_globs
        ? 'the active phase has path globs'
        : 'the active phase has no path globs';
  return [
    ofTotal(coverage.constraints_enforceable, coverage.constraints_total, 'constraints'),
    ofTotal(coverage.non_goals_enforceable, coverage.non_goals_total, 'non-goals'),
    ofTotal(coverage.decisions_enforceable, coverage.decisions_total, 'decisions'),
    ofTotal(coverage.tech_stack_enforceable, coverage.tech_stack_total, 'tech-stack entries'),
    phase,
    coverage.baseline_present ? 'baseline set' : 'no baseline set',
    `${coverage.detectors_applicable} of ${kDriftKinds.length} detectors applicable`,
  ];
}

// The engine's note on a check run without a baseline names the route agents call; the page has
// its own button for it.
const kNoBaselineNote = 'no drift baseline set';
export const kNoBaselineText = 'No baseline is set yet, so the scope and phase checks looked at no files. “Set baseline” records one.';

export function diagnosticText(diagnostic: DriftDiagnostic): string {
  return diagnostic.source === 'engine' && diagnostic.message.startsWith(kNoBaselineNote) ? kNoBaselineText : diagnostic.message;
}

// The note a check adds when its constraint search stopped at the limit with files left unread.
export const kSearchLimitSource = 'search_limit';

export function partialCheckNote(report: DriftReport): DriftDiagnostic | undefined {
  return report.diagnostics.find((diagnostic) => diagnostic.source === kSearchLimitSource);
}

export type DriftStanding = 'clear' | 'partial' | 'nothing-checked';

// What a report without findings may claim: an all-clear only when some detector had something to
// check and every file the search needed was read.
export function reportStanding(report: DriftReport): DriftStanding {
  if ((report.coverage?.detectors_applicable ?? 0) === 0) return 'nothing-checked';
  return partialCheckNote(report) ? 'partial' : 'clear';
}

const kNoFindingsText: Record<DriftStanding, string> = {
  clear: 'No drift found: the folder matches every checkable part of the plan.',
  partial: 'No drift found in the files searched, but the check was partial: not every file was searched.',
  'nothing-checked': 'Nothing to check: none of the five detectors had anything to check (see the skipped detectors below).',
};

export function noFindingsText(report: DriftReport): string {
  return kNoFindingsText[reportStanding(report)];
}

// Reports the developer has not acknowledged that hold at least one high finding: what the project
// bar warns about.
export function unacknowledgedHigh(reports: readonly DriftReport[]): DriftReport[] {
  return reports.filter((report) => report.acknowledged === false && report.entries.some((entry) => entry.severity === 'high'));
}

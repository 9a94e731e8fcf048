// Enforcement as the page shows it: the coverage counters of a project's plan, the proposals that
// would make more of it machine-checkable, the routes that read and settle them, and which
// window events make them stale.

export interface EnforcementCoverage {
  constraints_total: number;
  constraints_enforceable: number;
  non_goals_total: number;
  non_goals_enforceable: number;
  decisions_total: number;
  decisions_enforceable: number;
  phases_total: number;
  phases_enforceable: number;
  spec_docs_total: number;
  spec_docs_enforceable: number;
}

export type TargetKind = 'constraint' | 'non_goal' | 'phase' | 'decision' | 'spec_doc';

export interface EnforcementProposal {
  id: string;
  project_id: string;
  target_kind: TargetKind | string;
  target_ref: string;
  payload: string; // the stored JSON object text
  enforceable: boolean;
  reason: string;
  status: 'pending' | 'accepted' | 'rejected' | string;
  source: string;
  created_at: string;
  item_text: string;
}

export type Settlement = 'accept' | 'reject';

const kInternal = '/api/v1/internal/enforcement';

export const coverageKey = (projectId: string) => ['enforcementCoverage', projectId] as const;
export const proposalsKey = (projectId: string) => ['enforcementProposals', projectId] as const;

export const coveragePath = (projectId: string) => `${kInternal}/coverage?project_id=${encodeURIComponent(projectId)}`;
export const pendingProposalsPath = (projectId: string) =>
  `${kInternal}/proposals?project_id=${encodeURIComponent(projectId)}&status=pending`;
export const settlePath = (id: string, settlement: Settlement) => `${kInternal}/proposals/${encodeURIComponent(id)}/${settlement}`;

export interface CoverageRow {
  kind: string;
  label: string;
  // What makes an item of this kind enforceable, for the row's hint.
  checkable: string;
  total: number;
  enforceable: number;
}

// The five kinds of plan item, each with its two counters, in the order the program reports them.
export function coverageRows(coverage: EnforcementCoverage): CoverageRow[] {
  return [
    { kind: 'constraints', label: 'Constraints', checkable: 'a pattern', total: coverage.constraints_total, enforceable: coverage.constraints_enforceable },
    { kind: 'non_goals', label: 'Non-goals', checkable: 'path globs', total: coverage.non_goals_total, enforceable: coverage.non_goals_enforceable },
    { kind: 'decisions', label: 'Decisions', checkable: 'a forbids list', total: coverage.decisions_total, enforceable: coverage.decisions_enforceable },
    { kind: 'phases', label: 'Phases', checkable: 'path globs', total: coverage.phases_total, enforceable: coverage.phases_enforceable },
    { kind: 'spec_docs', label: 'Spec documents', checkable: 'file mappings', total: coverage.spec_docs_total, enforceable: coverage.spec_docs_enforceable },
  ];
}

const kKindLabels: Record<string, string> = {
  constraint: 'Constraint',
  non_goal: 'Non-goal',
  phase: 'Phase',
  decision: 'Decision',
  spec_doc: 'Spec document',
};

export function targetKindLabel(kind: string): string {
  return kKindLabels[kind] ?? kind;
}

// What the proposal would write, member by member: texts as they are, other values as JSON. A
// payload that is not a JSON object is shown whole, so that the user sees what they would accept.
export function payloadMembers(payload: string): [string, string][] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(payload);
  } catch {
    return [['payload', payload]];
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) return [['payload', payload]];
  return Object.entries(parsed as Record<string, unknown>).map(([key, value]) => [
    key,
    typeof value === 'string' ? value : JSON.stringify(value),
  ]);
}

// Changes to these kinds of record can move the coverage counters or settle a proposal.
const kEnforcementInputs = new Set(['enforcement_proposal', 'project', 'phase', 'decision', 'context_node', 'file_mapping']);

export function touchesEnforcement(entities: readonly unknown[]): boolean {
  return entities.some((kind) => typeof kind === 'string' && kEnforcementInputs.has(kind));
}

// A task's receipt versions as the receipt routes answer them, and what the task detail shows of
// each: its proposal, the files it explained (by why) and the ones it did not, its facts, and the
// text report the program filed for it.

export type ReceiptProposal = 'clean' | 'review' | 'unattributed';

export interface ReceiptFact {
  fact: string;
  evidence?: string[];
  at?: string;
}

export interface ReceiptView {
  id: string;
  task_id: string;
  trigger: string;
  // For a version rebuilt on late evidence: what arrived.
  trigger_evidence?: string | null;
  built_at: string;
  judge: string;
  touched: unknown;
  explained: unknown;
  unexplained: unknown;
  facts: unknown;
  sources: unknown;
  proposal: string;
  task_report_id: string | null;
  alert_state: string;
  not_checked_reason?: string | null;
  quiet_reason?: string | null;
  zerk?: unknown;
}

// The certificate of a task report (the receipt's text report is one of these).
export interface TaskReport {
  id: string;
  task_id: string;
  created_at: string;
  agent_session_hint?: string | null;
  definitions: string;
  premises: string;
  analysis: string;
  edge_cases?: string | null;
  counterexample: string;
  formal_conclusion: string;
  answer: string;
}

export const kCertificateFields: { key: keyof TaskReport; label: string }[] = [
  { key: 'definitions', label: 'Definitions' },
  { key: 'premises', label: 'Premises' },
  { key: 'analysis', label: 'Analysis' },
  { key: 'edge_cases', label: 'Edge cases' },
  { key: 'counterexample', label: 'Counterexample' },
  { key: 'formal_conclusion', label: 'Conclusion' },
  { key: 'answer', label: 'Answer' },
];

// An agent's answer to whether its work does what the task asks, in words; an answer the program
// does not know is shown as it was filed.
const kAnswerWords: Record<string, string> = {
  YES: 'Yes: the work does all the task asks',
  PARTIAL: 'Partly: the work does some of what the task asks',
  NO: 'No: the work does not do what the task asks',
};

export function answerText(answer: string): string {
  return kAnswerWords[answer] ?? answer;
}

const kProposalLabels: Record<ReceiptProposal, string> = {
  clean: 'Clean',
  review: 'Needs review',
  unattributed: 'Unattributed',
};

const kTriggerLabels: Record<string, string> = {
  review: 'built at review',
  done: 'built when done',
  manual: 'built on request',
  late: 'rebuilt on late evidence',
};

// Why the version was built, as the list says it; a rebuild on late evidence names what arrived.
export function triggerLabel(trigger: string, evidence?: string | null): string {
  const label = kTriggerLabels[trigger] ?? `built for ${trigger}`;
  return trigger === 'late' && evidence ? `${label}: ${evidence}` : label;
}

export function proposalLabel(proposal: string): string {
  return proposal in kProposalLabels ? kProposalLabels[proposal as ReceiptProposal] : proposal;
}

function strings(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

// Explained files with the reason that explains each, in the stored order of the classes.
export function explainedFiles(explained: unknown): { path: string; why: string }[] {
  if (!explained || typeof explained !== 'object' || Array.isArray(explained)) return [];
  const out: { path: string; why: string }[] = [];
  for (const [why, paths] of Object.entries(explained as Record<string, unknown>)) {
    for (const path of strings(paths)) out.push({ path, why: why.replace(/_/g, ' ') });
  }
  return out;
}

export function unexplainedFiles(unexplained: unknown): string[] {
  return strings(unexplained);
}

export function receiptFacts(facts: unknown): ReceiptFact[] {
  if (!Array.isArray(facts)) return [];
  return facts
    .filter((item): item is Record<string, unknown> => !!item && typeof item === 'object' && typeof (item as ReceiptFact).fact === 'string')
    .map((item) => ({ fact: item.fact as string, evidence: strings(item.evidence), at: typeof item.at === 'string' ? item.at : undefined }));
}

// The number of commits the receipt read (0 when the sources do not say).
export function commitCount(sources: unknown): number {
  if (!sources || typeof sources !== 'object') return 0;
  const commits = (sources as Record<string, unknown>).commits;
  return typeof commits === 'number' && Number.isFinite(commits) ? commits : 0;
}

// The developer's verdict on a receipt and the receipt board's colour and reason of a ticket, as
// the page words them. The verdict words and board reasons are the program's; the labels here are
// only how the page shows them.

export type VerdictWord = 'on_plan' | 'off_plan' | 'fix_spec' | 'not_mine';

export const kVerdictChoices: { verdict: VerdictWord; label: string }[] = [
  { verdict: 'on_plan', label: 'On plan' },
  { verdict: 'off_plan', label: 'Off plan → ticket' },
  { verdict: 'fix_spec', label: 'Fix spec' },
  { verdict: 'not_mine', label: "Not this ticket's work" },
];

export interface ReceiptVerdictView {
  verdict: string;
  note: string | null;
  created_at: string;
  carried_from: string | null;
}

export function verdictLabel(verdict: string): string {
  return kVerdictChoices.find((choice) => choice.verdict === verdict)?.label ?? verdict;
}

// The note the program would take: trimmed, at most 4000 bytes; empty is no note. The program
// checks it again and says why it refuses.
export function verdictBody(verdict: VerdictWord, note: string): { verdict: VerdictWord; note: string | null } {
  const trimmed = note.trim();
  return { verdict, note: trimmed === '' ? null : trimmed };
}

export type BoardColor = 'red' | 'orange' | 'green' | 'blue' | 'grey';

export interface BoardTicket {
  task_id: string;
  state: BoardColor;
  reason: string;
}

const kReasonWords: Record<string, string> = {
  risk_action: 'a risk action outside the ticket',
  scope_drift: 'files outside the ticket',
  deterministic_review: 'a review the rules ask for',
  digest: 'in the digest',
  spec_out_of_date: 'the spec looks out of date',
  no_file_flagged: 'no file flagged',
  below_guard: 'below the file guard',
  declared_delta: 'the agent declared the change',
  risk_sanctioned: 'risk actions sanctioned by prompts',
  deferred_unavailable: 'judgement deferred',
  asked_agent: 'the agent was asked to justify',
  same_work_elsewhere: 'the same work is on another ticket',
  pending_move: 'a file move waits for a decision',
  declared_risky_delta: 'the agent declared a risky change',
  awaiting_verdict: 'waiting for your verdict',
  checked_clean: 'checked clean',
  ruled_on_plan: 'ruled on plan',
  marked_expected: 'flagged files marked expected',
  ruled_off_plan: 'ruled off plan',
  ruled_fix_spec: 'ruled: fix the spec',
  ruled_not_mine: "ruled: not this ticket's work",
  dealt_with: 'flagged files dealt with',
  no_check: 'not checked',
  queued: 'judgement queued',
  credits: 'out of judgement credits',
  refused: 'the judgement service refused',
  skipped: 'judgement skipped',
  unanswered: 'no answer from the judgement service',
  sent_back: 'sent back',
  sent_back_returned: 'back from a send-back, answers owed',
  late_evidence_after_verdict: 'late evidence after your verdict: waiting for your verdict again',
};

export function boardReasonLabel(reason: string): string {
  return kReasonWords[reason] ?? reason.replace(/_/g, ' ');
}

export function ticketOf(tickets: readonly BoardTicket[] | undefined, taskId: string): BoardTicket | undefined {
  return tickets?.find((ticket) => ticket.task_id === taskId);
}

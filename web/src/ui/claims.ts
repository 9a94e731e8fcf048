// The claims of a task's judged receipt as the claim routes answer them, and what the Claims sheet
// sends back: labels for flagged folders, answers to flag items (keep, send back, move to another
// or a new ticket), whole-ticket answers and decisions on proposed moves. A 409 answer means the
// sheet was out of date; its plain body says how, and the sheet reloads.
import { ApiRequestError } from '../api/errors';

export interface FlaggedPath {
  path: string;
  p: number | null;
}

export interface ClaimEntry {
  hash: string;
  ticket_id: string;
  paths: string[];
  group: string;
  provenance_class: string;
  posterior: number | null;
  justification: string | null;
  attention: boolean;
  flagged: FlaggedPath[];
  label_key: string;
}

export interface ClaimsSheet {
  claims: ClaimEntry[];
  interrupt: boolean;
  bucket: { tokens: number | null; next_refill: string | null };
  attention: { due: boolean; shown: boolean };
}

export interface FlagAnswerView {
  action: FlagAction;
  to_task_id: string | null;
  to_task_name: string | null;
  at: string;
}

export interface PendingMoveView {
  id: string;
  receipt_id: string;
  path: string;
  from_task_id: string;
  to_task_id: string;
  source: 'agent_justify' | 'same_blob' | 'user';
  status: 'pending' | 'confirmed' | 'dismissed';
  created_at: string;
  decided_at: string | null;
}

export interface FlagMoveView extends PendingMoveView {
  to_task_name: string | null;
}

export interface FlagGroup {
  label_key: string;
  hash: string;
  group: string;
  paths: string[];
  flagged: FlaggedPath[];
  provenance_class: string;
  justification: string | null;
  answer: FlagAnswerView | null;
  still_there: boolean;
  moves: FlagMoveView[];
}

export interface TaskFlags {
  receipt_id: string | null;
  awaiting: boolean;
  verdict: string | null;
  groups: FlagGroup[];
  earlier_actions: string[];
  whole: {
    answer: { action: FlagAction; at: string } | null;
    applicable: boolean;
    reason: string | null;
    can_send_back: boolean;
  };
}

export interface BelongsCandidate {
  task_id: string;
  name: string;
  status: string;
  shared_paths: string[];
  same_blob: boolean;
}

export type ClaimLabel = 'expected' | 'not_expected' | 'not_mine';
export type FlagAction = 'keep' | 'move_existing' | 'move_new' | 'send_back';

export const kClaimLabels: { value: ClaimLabel; text: string }[] = [
  { value: 'expected', text: 'Expected' },
  { value: 'not_expected', text: 'Not expected' },
  { value: 'not_mine', text: 'Not mine' },
];

const kActionTexts: Record<FlagAction, string> = {
  keep: 'Kept',
  move_existing: 'Moved to a ticket',
  move_new: 'Split into a new ticket',
  send_back: 'Sent back',
};

// The program refuses a tap time above one day.
const kMaxMsToTap = 86_400_000;

// How likely a flagged file is off plan, as the sheet shows it.
export function probabilityText(p: number | null): string {
  if (p === null || !Number.isFinite(p)) return '?';
  return `${Math.round(p * 100)}%`;
}

// Milliseconds from showing an item to the tap, whole and within what the program accepts.
export function msToTap(shownAt: number, now: number): number {
  const elapsed = Math.round(now - shownAt);
  return Math.min(Math.max(elapsed, 0), kMaxMsToTap);
}

export function labelRequest(
  claim: ClaimEntry,
  label: ClaimLabel,
  ms: number,
  belongsTo?: string,
): Record<string, unknown> {
  const body: Record<string, unknown> = { label, ticket_id: claim.ticket_id, ms_to_tap: ms };
  if (claim.attention) body.attention = true;
  else body.label_key = claim.label_key;
  if (belongsTo && label === 'not_mine' && !claim.attention) body.belongs_to_task_id = belongsTo;
  return body;
}

export type ItemTarget = { toTaskId: string } | { newTicketName: string } | null;

export function flagItemRequest(group: FlagGroup, action: FlagAction, ms: number, target: ItemTarget): Record<string, unknown> {
  const body: Record<string, unknown> = { action, hash: group.hash, label_key: group.label_key, ms_to_tap: ms };
  if (action === 'move_existing' && target && 'toTaskId' in target) body.to_task_id = target.toTaskId;
  if (action === 'move_new' && target && 'newTicketName' in target) body.new_ticket_name = target.newTicketName;
  return body;
}

export function wholeTicketRequest(action: 'keep' | 'send_back'): Record<string, unknown> {
  return { action };
}

// What a 409 answer says about the sheet the developer answered; null for any other failure.
export function conflictNotice(error: unknown): string | null {
  if (!(error instanceof ApiRequestError) || error.status !== 409) return null;
  let body: unknown = null;
  try {
    body = JSON.parse(error.body);
  } catch {
    body = null;
  }
  const flags = body && typeof body === 'object' ? (body as Record<string, unknown>) : {};
  if (flags.nothing_to_move === true) return 'No agent change backs these files, so there is nothing to move.';
  if (flags.flagged_changed === true) return 'The flagged files changed since the sheet was shown; it has been reloaded.';
  if (flags.stale === true) return 'This answer is out of date: a newer receipt or answer came first. The sheet has been reloaded.';
  return null;
}

// The answer an item already has, as the sheet says it.
export function answerText(answer: FlagAnswerView | null): string | null {
  if (!answer) return null;
  const text = kActionTexts[answer.action] ?? answer.action;
  return answer.to_task_name ? `${text}: ${answer.to_task_name}` : text;
}

// An item can be answered when it has no answer yet, or its files are still there after a send-back.
export function itemOpen(group: FlagGroup): boolean {
  return group.answer === null || group.still_there;
}

// The project's waiting moves that take a file out of this task or bring one into it.
export function movesOfTask(moves: PendingMoveView[], taskId: string): PendingMoveView[] {
  return moves.filter((move) => move.status === 'pending' && (move.from_task_id === taskId || move.to_task_id === taskId));
}

// Candidate tickets for a claim's files, siblings first, each once, never the task itself.
export function candidateTickets(
  answer: { siblings: BelongsCandidate[]; matches: BelongsCandidate[] } | undefined,
  taskId: string,
): BelongsCandidate[] {
  const seen = new Set<string>([taskId]);
  const out: BelongsCandidate[] = [];
  for (const candidate of [...(answer?.siblings ?? []), ...(answer?.matches ?? [])]) {
    if (seen.has(candidate.task_id)) continue;
    seen.add(candidate.task_id);
    out.push(candidate);
  }
  return out;
}

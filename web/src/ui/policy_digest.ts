// The weekly policy digest as the page shows it: the records of
// GET /api/v1/internal/projects/:id/digest and the words beside each listed receipt.

export interface DigestMove {
  path: string;
  to_task_id: string;
  to_task_name: string;
  move_id: string | null;
}

export interface DigestItem {
  receipt_id: string;
  task_id: string;
  task_name: string;
  rung: string;
  posterior: number | null;
  decided_at: string;
  reason: string;
  detail?: string;
  was_this_drift: boolean;
  latest: boolean;
  moves?: DigestMove[];
}

export interface PolicyDigest {
  week_start: string;
  items: DigestItem[];
  interrupts: { tokens: number | null; next_refill: string | null };
}

const kReasonWords: Record<string, string> = {
  digest: 'kept for the digest',
  spec_out_of_date: 'the spec looks out of date',
  no_file_flagged: 'no file was flagged',
  below_guard: 'below the alert guard',
  risk_sanctioned: 'risky action, sanctioned',
  declared_delta: 'the agent declared a risky change',
  attention: 'spot check: was this drift?',
  same_work_elsewhere: 'same work committed under another ticket',
  declared_risky_delta: 'the agent declared a risky change',
};

// Why a receipt is in the digest, in words; a reason this page does not know stays readable.
export function digestReasonLabel(reason: string): string {
  return kReasonWords[reason] ?? reason.replace(/_/g, ' ');
}

export function rungLabel(rung: string): string {
  return rung === 'none' ? 'not decided' : rung.replace(/_/g, ' ');
}

// "src/a.rs → Ticket B" per waiting move, the ones not yet stored marked as proposals.
export function moveLines(item: DigestItem): string[] {
  return (item.moves ?? []).map(
    (move) => `${move.path} → ${move.to_task_name || move.to_task_id}${move.move_id === null ? ' (proposed)' : ''}`,
  );
}

// The interruption bucket in words: how many asks are left and when it is full again.
export function bucketLine(interrupts: PolicyDigest['interrupts']): string {
  if (interrupts.tokens === null) return 'interruptions: unknown';
  const tokens = Math.floor(interrupts.tokens * 100) / 100;
  if (interrupts.next_refill === null) return `interruptions left: ${tokens} (full)`;
  return `interruptions left: ${tokens}, full again ${interrupts.next_refill}`;
}

// The date part of the week's start, "2026-03-02".
export function weekLabel(weekStart: string): string {
  return weekStart.slice(0, 10);
}

// The records of the activity routes and how the page words them: a project's agent sessions, one
// session's rows and the dismissed risks with the reason the scan let each one pass.
import type { QueryKey } from '../live/families';

export interface AgentSessionRecord {
  id: string;
  project_id: string;
  agent: string;
  first_seen: string;
  last_seen: string;
  ticket?: string | null;
  cwd: string | null;
  last_message_excerpt: string | null;
}

export interface TouchRecord {
  id: string;
  path: string;
  tool: string;
  ts: string;
}

export interface WriteRecord {
  id: string;
  kind: 'file' | 'shell';
  tool: string;
  path: string;
  blob_oid: string | null;
  ticket: string | null;
  // A shell row: the command as stored (secrets redacted), cut short when `command_cut`; rows
  // recorded before the program kept commands have none.
  command?: string | null;
  command_cut?: boolean;
  ts: string;
}

// What a ledger row shows as its text: a file's path, a shell command's redacted text (an ellipsis
// where it was cut), or where an unrecorded command ran.
export function writeText(write: Pick<WriteRecord, 'kind' | 'path' | 'command' | 'command_cut'>): string {
  if (write.kind !== 'shell') return write.path;
  if (!write.command) return `shell command in ${write.path}`;
  return write.command_cut ? `${write.command}…` : write.command;
}

export interface UtteranceRecord {
  id: string;
  source: string;
  class: string;
  span: string;
  span_cut: boolean;
  paths: string[];
  ticket: string | null;
  dismissed_reason: string | null;
  ts: string;
}

export interface TriggerRecord {
  id: string;
  kind: string;
  path: string;
  detail: string;
  ticket: string | null;
  ts: string;
}

export interface RiskNoteRecord {
  id: string;
  session_id: string;
  ticket: string | null;
  reason: string;
  span: string;
  ts: string;
}

export interface SessionActivity {
  session: AgentSessionRecord;
  touches: TouchRecord[];
  writes: WriteRecord[];
  utterances: UtteranceRecord[];
  triggers: TriggerRecord[];
  dismissed_risks: RiskNoteRecord[];
  // Hook calls of the session the intake refused at its rate limit: holes in this record.
  dropped_hook_calls: number;
}

// What the page says of a session whose hook calls the intake refused; nothing when none was.
export function droppedHookCallsText(dropped: number): string | null {
  return dropped > 0 ? `${dropped} hook calls of this session were not recorded: over the intake limit` : null;
}

// No event announces hook rows, so the views poll while they are shown.
export const kActivityPollMs = 4000;

export const agentSessionsKey = (projectId: string): QueryKey => ['agent-sessions', projectId];
export const sessionActivityKey = (sessionId: string): QueryKey => ['agent-session-activity', sessionId];
export const riskNotesKey = (projectId: string): QueryKey => ['risk-notes', projectId];

export const agentSessionsPath = (projectId: string) =>
  `/api/v1/internal/agent-sessions?project_id=${encodeURIComponent(projectId)}`;
export const sessionActivityPath = (sessionId: string) =>
  `/api/v1/internal/agent-sessions/${encodeURIComponent(sessionId)}/activity`;
export const riskNotesPath = (projectId: string) => `/api/v1/internal/risk-notes?project_id=${encodeURIComponent(projectId)}`;

const kReasonTexts: Record<string, string> = {
  read_only: 'the command only reads',
  not_head: "the risky text stands only inside a harmless command's quoted arguments",
  loopback_url: "the address is this machine's own",
  inside_worktree: "the delete stays inside the session's worktree",
};

// Why the scan let a risky action pass, in words; an unknown label is shown as stored.
export function dismissalText(reason: string): string {
  return kReasonTexts[reason] ?? reason;
}

const kTriggerTexts: Record<string, string> = {
  test_deleted: 'Test deleted',
  test_weakened: 'Test weakened',
  declared_risky_delta: 'Declared risky change',
};

export function triggerText(kind: string): string {
  return kTriggerTexts[kind] ?? kind;
}

// A stored stamp in the reader's local time; a stamp that does not parse is shown as stored.
export function stampText(ts: string): string {
  const at = new Date(ts);
  return Number.isNaN(at.getTime()) ? ts : at.toLocaleString();
}

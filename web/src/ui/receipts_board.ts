// The Receipts view's pure steps: which selection of a project's receipts the list asks for, the
// board's tickets grouped by colour (the most urgent first) and the words of an export's answer.
import type { BoardColor, BoardTicket } from './verdict';

// The list's selections. The program takes each flag only as "true" and one at a time.
export type ReceiptFilter = 'default' | 'awaiting' | 'quiet' | 'no_evidence';

export const kReceiptFilters: { filter: ReceiptFilter; label: string }[] = [
  { filter: 'default', label: 'Waiting for you' },
  { filter: 'awaiting', label: 'Awaiting a verdict' },
  { filter: 'quiet', label: 'Quiet' },
  { filter: 'no_evidence', label: 'No evidence' },
];

export function receiptsListPath(projectId: string, filter: ReceiptFilter): string {
  const base = `/api/v1/internal/receipts?project_id=${encodeURIComponent(projectId)}`;
  return filter === 'default' ? base : `${base}&${filter}=true`;
}

// Most urgent colour first; a colour the page does not know goes last rather than being lost.
export const kColorOrder: BoardColor[] = ['red', 'orange', 'blue', 'green', 'grey'];

export const kColorLabels: Record<BoardColor, string> = {
  red: 'Alerts',
  orange: 'Waiting for you',
  blue: 'In hand',
  green: 'Settled',
  // Grey is a receipt no judgement has checked (none configured, queued, refused, out of credits):
  // clean and attested as it may be, it is not short of evidence.
  grey: 'Not checked',
};

export interface ColorGroup {
  state: string;
  label: string;
  tickets: BoardTicket[];
}

export function groupByColor(tickets: readonly BoardTicket[]): ColorGroup[] {
  const groups = new Map<string, BoardTicket[]>();
  for (const ticket of tickets) {
    const list = groups.get(ticket.state) ?? [];
    list.push(ticket);
    groups.set(ticket.state, list);
  }
  const rank = (state: string) => {
    const at = kColorOrder.indexOf(state as BoardColor);
    return at < 0 ? kColorOrder.length : at;
  };
  return [...groups.entries()]
    .sort(([a], [b]) => rank(a) - rank(b) || (a < b ? -1 : a > b ? 1 : 0))
    .map(([state, list]) => ({ state, label: kColorLabels[state as BoardColor] ?? state, tickets: list }));
}

export interface ExportAnswer {
  path: string;
  count: number;
}

export function exportMessage(answer: ExportAnswer | undefined): string {
  if (!answer) return 'The export finished without an answer.';
  const what = answer.count === 1 ? '1 receipt' : `${answer.count} receipts`;
  return `Exported ${what} to ${answer.path}`;
}

export function exportPath(projectId: string, includePackets: boolean): string {
  const base = `/api/v1/internal/receipts/export?project_id=${encodeURIComponent(projectId)}`;
  return includePackets ? `${base}&include_packets=true` : base;
}

// What applying a reviewed scan and its second pass send and answer, and how the Import panel
// words them: the apply's counts and skipped reasons, the price of each gap before the gateway is
// asked, and what a second-pass run created, spent and left for later.
import { ApiRequestError, apiErrorMessage } from '../api/errors';
import type { ImportGap, ImportItem } from './project_import';

const kImportRoot = '/api/v1/internal/import';

export const kApplyPath = `${kImportRoot}/apply`;
export const kPass2Path = `${kImportRoot}/pass2`;

export function estimatePath(scanId: string): string {
  return `${kImportRoot}/estimate?${new URLSearchParams({ scan_id: scanId }).toString()}`;
}

export interface ApplyResult {
  nodes_created: number;
  nodes_updated: number;
  nodes_deleted: number;
  edges_created: number;
  mappings_created: number;
  mappings_deleted: number;
  nodes_skipped: number;
  // "title: reason" for the first blocked items; `nodes_skipped` counts them all.
  skipped_reasons: string[];
}

export interface GapEstimate {
  gap_id: string;
  category: string;
  description: string;
  tokens: number;
  estimated_cost_usd: number;
}

export interface Pass2Estimate {
  total_tokens: number;
  estimated_cost_usd: number;
  gap_estimates: GapEstimate[];
}

export interface Pass2RunResult {
  items_created: number;
  tokens_used: number;
  skipped: number;
}

const counted = (count: number, one: string, many: string) => `${count.toLocaleString('en-US')} ${count === 1 ? one : many}`;

// Applying writes only what was accepted or edited; the rest of the review waits.
export function applicableCount(items: readonly Pick<ImportItem, 'status'>[]): number {
  return items.filter((item) => item.status === 'accepted' || item.status === 'edited').length;
}

export interface CountLine {
  field: keyof Omit<ApplyResult, 'skipped_reasons'>;
  label: string;
  count: number;
}

const kApplyCounts: [CountLine['field'], string][] = [
  ['nodes_created', 'Nodes created'],
  ['nodes_updated', 'Nodes updated'],
  ['nodes_deleted', 'Nodes deleted'],
  ['mappings_created', 'File mappings created'],
  ['mappings_deleted', 'File mappings removed'],
  ['edges_created', 'Edges created'],
  ['nodes_skipped', 'Content withheld'],
];

export function applyCounts(result: ApplyResult): CountLine[] {
  return kApplyCounts.map(([field, label]) => ({ field, label, count: Number(result[field]) || 0 }));
}

// Blocked items are still applied, with their content withheld; the list names only the first
// ones, so the rest are counted.
export function unlistedSkips(result: ApplyResult): number {
  return Math.max(0, result.nodes_skipped - result.skipped_reasons.length);
}

export function tokensText(tokens: number): string {
  return counted(tokens, 'token', 'tokens');
}

// Prices are fractions of a cent per gap: up to four decimals, at least two, and a price too
// small to show is not written as nothing.
export function usdText(cost: number): string {
  if (!(cost > 0)) return '$0.00';
  if (cost < 0.0001) return '< $0.0001';
  const fixed = cost.toFixed(4).replace(/0{1,2}$/, '');
  return `$${fixed}`;
}

export interface RunEstimate {
  gaps: number;
  tokens: number;
  cost: number;
}

// What the next run would price: the chosen gaps not analysed yet, as the program stored them.
export function runEstimate(gaps: readonly ImportGap[], estimate: Pass2Estimate): RunEstimate {
  const byGap = new Map(estimate.gap_estimates.map((entry) => [entry.gap_id, entry]));
  const pending = gaps.filter((gap) => gap.selected === 1 && gap.processed_at === null);
  let tokens = 0;
  let cost = 0;
  for (const gap of pending) {
    const entry = byGap.get(gap.id);
    tokens += entry?.tokens ?? 0;
    cost += entry?.estimated_cost_usd ?? 0;
  }
  return { gaps: pending.length, tokens, cost };
}

export function pass2Summary(result: Pass2RunResult): string {
  const made = `Second pass created ${counted(result.items_created, 'item', 'items')} using ${tokensText(result.tokens_used)}.`;
  if (result.skipped === 0) return made;
  return `${made} ${counted(result.skipped, 'gap was', 'gaps were')} skipped: a source could not be read; the next run tries again.`;
}

// No gateway address is configured: the second pass is offline, not broken.
export function isOffline(error: unknown): boolean {
  return error instanceof ApiRequestError && error.status === 503 && apiErrorMessage(error) === 'LLM service not configured';
}

export function isSecondPass(item: Pick<ImportItem, 'pass'>): boolean {
  return item.pass === 2;
}

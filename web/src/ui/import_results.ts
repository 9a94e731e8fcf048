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
  // Set and copied beside the nodes: imported tech-stack entries, decisions recorded from the
  // documents, and the project fields the documents filled.
  tech_stack_entries?: number;
  decisions_imported?: number;
  project_fields_set?: string[];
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
  field: keyof Omit<ApplyResult, 'skipped_reasons' | 'tech_stack_entries' | 'decisions_imported' | 'project_fields_set'>;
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

const kFieldWords: Record<string, string> = {
  description: 'description',
  goal_statement: 'goal',
  constraints: 'constraints',
  non_goals: 'non-goals',
};

function listed(words: readonly string[]): string {
  if (words.length <= 1) return words.join('');
  return `${words.slice(0, -1).join(', ')} and ${words[words.length - 1]}`;
}

// What the apply set in the project and copied into it, beside the nodes, in sentences; and when it
// wrote nothing at all, that it did not (rather than a row of zeros that reads like a failure).
export function applySettings(result: ApplyResult): string[] {
  const lines: string[] = [];
  const stack = result.tech_stack_entries ?? 0;
  if (stack > 0) lines.push(`Set the project's tech stack: ${counted(stack, 'entry', 'entries')} from the scan.`);
  const decisions = result.decisions_imported ?? 0;
  if (decisions > 0) lines.push(`Copied ${counted(decisions, 'decision', 'decisions')} from the documents into the decision log.`);
  const fields = (result.project_fields_set ?? []).map((field) => kFieldWords[field] ?? field);
  if (fields.length > 0) lines.push(`Filled the project's ${listed(fields)} from its documents.`);
  const wrote = applyCounts(result).some((line) => line.count > 0);
  if (lines.length === 0 && !wrote) lines.push("Nothing changed: the project's context already held every applied item.");
  return lines;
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

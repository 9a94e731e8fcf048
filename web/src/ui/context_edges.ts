// How the Spec panel words context edges: the sentence an edge makes seen from one of its nodes,
// its origin and confidence, the evidence the derivation's signals left in `signals_json`, the
// pending change proposals and a derivation run's summary.

export const kRelationships = ['depends_on', 'conflicts_with', 'supersedes', 'related_to'] as const;
export type Relationship = (typeof kRelationships)[number];

export interface ContextEdge {
  id: string;
  source_node_id: string;
  target_node_id: string;
  relationship: string;
  origin: string;
  confidence: number | null;
  last_verified_at: string | null;
  signals_json: string;
  created_at: string;
}

export interface EdgeChangeEvent {
  id: string;
  project_id: string;
  derive_run_id: string;
  source_node_id: string;
  target_node_id: string;
  relationship: string;
  action: string;
  confidence: number | null;
  signals_json: string;
  prior_edge_id: string | null;
  timestamp: string;
  user_action: string;
  reviewed_at: string | null;
  reviewer: string | null;
}

export interface DeriveSummary {
  run_id: string;
  edges_added: number;
  edges_refreshed: number;
  removals_proposed: number;
  candidates_below_threshold: number;
  errors: string[];
}

const kRelationshipLabels: Record<string, string> = {
  depends_on: 'depends on',
  conflicts_with: 'conflicts with',
  supersedes: 'supersedes',
  related_to: 'is related to',
};

// An unknown relationship is shown as the program stored it rather than hidden.
export function relationshipLabel(relationship: string): string {
  return kRelationshipLabels[relationship] ?? relationship;
}

export function nodeName(names: ReadonlyMap<string, string>, id: string): string {
  return names.get(id) ?? id;
}

// The edge as a sentence from `nodeId`'s side: "depends on Billing" when it leaves the node,
// "Billing depends on this" when it arrives.
export function edgeSentence(edge: Pick<ContextEdge, 'source_node_id' | 'target_node_id' | 'relationship'>, nodeId: string, names: ReadonlyMap<string, string>) {
  const outgoing = edge.source_node_id === nodeId;
  const otherId = outgoing ? edge.target_node_id : edge.source_node_id;
  const other = nodeName(names, otherId);
  const verb = relationshipLabel(edge.relationship);
  return { outgoing, otherId, other, text: outgoing ? `${verb} ${other}` : `${other} ${verb} this` };
}

// A proposal names both ends: it is listed for the project, not for one node.
export function proposalSentence(event: Pick<EdgeChangeEvent, 'source_node_id' | 'target_node_id' | 'relationship'>, names: ReadonlyMap<string, string>): string {
  return `${nodeName(names, event.source_node_id)} ${relationshipLabel(event.relationship)} ${nodeName(names, event.target_node_id)}`;
}

export function originLabel(origin: string): string {
  if (origin === 'auto') return 'automatic';
  return origin;
}

export function confidenceLabel(confidence: number | null): string | null {
  if (confidence === null || !Number.isFinite(confidence)) return null;
  return `${Math.round(confidence * 100)}% confidence`;
}

export function proposalActionLabel(action: string): string {
  if (action === 'remove') return 'Remove this edge: its signals no longer support it';
  if (action === 'add') return 'Added by the derivation';
  return action;
}

export function outcomeText(outcome: unknown): string {
  if (outcome === 'removed') return 'The edge was removed.';
  if (outcome === 'promoted') return 'The edge was kept as a manual edge.';
  if (outcome === 'already_settled') return 'Nothing was left to change; the proposal is settled.';
  return `The program answered ${JSON.stringify(outcome)}.`;
}

export interface SignalSummary {
  name: string;
  label: string;
  score: string | null;
  evidence: string[];
}

const kSignalLabels: Record<string, string> = {
  content_reference: 'Content reference',
  topology_bridge: 'Topology bridge',
  mapping_overlap: 'Mapping overlap',
};

type Json = unknown;
type JsonObject = Record<string, Json>;

function isObject(value: Json): value is JsonObject {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function count(value: Json): number | null {
  return typeof value === 'number' && Number.isFinite(value) ? value : null;
}

function texts(value: Json): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
}

function objects(value: Json): JsonObject[] {
  return Array.isArray(value) ? value.filter(isObject) : [];
}

function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}

// Evidence texts are the repository's own words; long ones are cut so one row stays readable.
function clip(text: string, max = 120): string {
  const flat = text.replace(/\s+/g, ' ').trim();
  return flat.length > max ? `${flat.slice(0, max - 1)}…` : flat;
}

function bridgeEvidence(evidence: JsonObject): string[] {
  const lines: string[] = [];
  const bridges = count(evidence.bridge_count);
  if (bridges !== null) lines.push(`${plural(bridges, 'import links', 'imports link')} the two nodes' files`);
  for (const sample of objects(evidence.sample_imports)) {
    const symbol = typeof sample.symbol === 'string' && sample.symbol ? ` (${sample.symbol})` : '';
    lines.push(`${String(sample.from_file ?? '?')} → ${String(sample.to_file ?? '?')}${symbol}`);
  }
  return lines;
}

function referenceEvidence(evidence: JsonObject): string[] {
  const lines: string[] = [];
  const mentions = count(evidence.mention_count);
  const direct = count(evidence.direct_mentions);
  if (mentions !== null) lines.push(`${plural(mentions, 'mention', 'mentions')}${direct !== null ? `, ${direct} direct` : ''}`);
  const matched = texts(evidence.matched_terms);
  if (matched.length > 0) lines.push(`terms: ${matched.join(', ')}`);
  const damped = objects(evidence.damped_terms)
    .filter((term) => typeof term.term === 'string')
    .map((term) => `${String(term.term)}${count(term.targets) !== null ? ` (${plural(count(term.targets)!, 'node', 'nodes')})` : ''}`);
  if (damped.length > 0) lines.push(`common terms weighed down: ${damped.join(', ')}`);
  for (const excerpt of objects(evidence.sample_excerpts)) {
    if (typeof excerpt.excerpt !== 'string') continue;
    const line = count(excerpt.line);
    lines.push(`${line !== null ? `line ${line}: ` : ''}“${clip(excerpt.excerpt)}”`);
  }
  return lines;
}

function overlapEvidence(evidence: JsonObject): string[] {
  const lines: string[] = [];
  const shared = count(evidence.intersection_count);
  const union = count(evidence.union_count);
  if (shared !== null) lines.push(`${plural(shared, 'shared file', 'shared files')}${union !== null ? ` of ${union}` : ''}`);
  const files = texts(evidence.sample_shared_files);
  if (files.length > 0) lines.push(`e.g. ${files.join(', ')}`);
  return lines;
}

// A signal this page does not know yet: its plain members, and how many items each list holds.
function genericEvidence(evidence: Json): string[] {
  if (!isObject(evidence)) return evidence === undefined || evidence === null ? [] : [clip(JSON.stringify(evidence))];
  return Object.entries(evidence).map(([key, value]) => {
    const name = key.replaceAll('_', ' ');
    if (Array.isArray(value)) return `${name}: ${plural(value.length, 'item', 'items')}`;
    if (isObject(value)) return `${name}: ${clip(JSON.stringify(value))}`;
    return `${name}: ${String(value)}`;
  });
}

const kEvidenceReaders: Partial<Record<string, (evidence: JsonObject) => string[]>> = {
  topology_bridge: bridgeEvidence,
  content_reference: referenceEvidence,
  mapping_overlap: overlapEvidence,
};

function scoreText(score: Json): string | null {
  return typeof score === 'number' && Number.isFinite(score) ? score.toFixed(2) : null;
}

// The signals behind an automatic edge, one summary per signal in the stored order. Text that is
// not a JSON object (a damaged row) comes back as one summary holding the text itself.
export function signalSummaries(signalsJson: string): SignalSummary[] {
  let parsed: Json;
  try {
    parsed = JSON.parse(signalsJson);
  } catch {
    return signalsJson.trim() ? [{ name: '', label: 'Unreadable signals', score: null, evidence: [clip(signalsJson)] }] : [];
  }
  if (!isObject(parsed)) return [{ name: '', label: 'Unreadable signals', score: null, evidence: [clip(signalsJson)] }];
  return Object.entries(parsed).map(([name, entry]) => {
    const label = kSignalLabels[name] ?? name.replaceAll('_', ' ');
    if (!isObject(entry)) return { name, label, score: null, evidence: genericEvidence(entry) };
    const reader = kEvidenceReaders[name];
    const evidence = reader && isObject(entry.evidence) ? reader(entry.evidence) : genericEvidence(entry.evidence);
    return { name, label, score: scoreText(entry.score), evidence };
  });
}

export function deriveSummaryRows(summary: DeriveSummary): [string, string][] {
  return [
    ['Edges added', String(summary.edges_added)],
    ['Edges refreshed', String(summary.edges_refreshed)],
    ['Removals proposed', String(summary.removals_proposed)],
    ['Below threshold', String(summary.candidates_below_threshold)],
    ['Errors', String(summary.errors?.length ?? 0)],
  ];
}

// The code topology as the page reads it: the records the topology routes answer, what the panel
// derives from them (node lists by kind, a run's one-line state, a node's edges by their other
// end), and the follower of the live events stream that tells the panel to read again.
import { ApiRequestError } from '../api/errors';
import type { ApiClient } from '../api/client';

export type TopologyNode = {
  id: string;
  project_id: string;
  kind: string;
  name: string;
  qualifier: string | null;
  source_file: string | null;
  source_line: number | null;
  attrs_json: string;
  created_at: string;
  updated_at: string;
};

export type TopologyEdge = {
  id: string;
  project_id: string;
  source_id: string;
  target_id: string;
  relation: string;
  extractor: string;
  source_file: string | null;
  source_line: number | null;
  attrs_json: string;
  created_at: string;
};

export type TopologyRun = {
  id: string;
  project_id: string;
  started_at: string;
  finished_at: string | null;
  trigger: string;
  files_processed: number;
  nodes_upserted: number;
  edges_upserted: number;
  nodes_deleted: number;
  edges_deleted: number;
  errors_json: string;
};

export type TopologyListing = { data: { nodes: TopologyNode[]; edges: TopologyEdge[] }; last_run: TopologyRun | null };
export type TopologyNodeDetail = { node: TopologyNode; inbound: TopologyEdge[]; outbound: TopologyEdge[] };
export type TopNode = { id: string; kind: string; name: string; degree: number };
export type TopologySummary = {
  project_id: string;
  counts_by_kind: Record<string, number>;
  counts_by_extractor: Record<string, number>;
  top_nodes_by_degree: TopNode[];
  last_run: TopologyRun | null;
};
export type TopologyDelta = {
  project_id: string;
  run_id: string;
  nodes_upserted: number;
  edges_upserted: number;
  nodes_deleted: number;
  edges_deleted: number;
};

export function topologyPath(projectId: string, rest = ''): string {
  return `/api/v1/internal/project/${encodeURIComponent(projectId)}/topology${rest}`;
}

// Count entries largest first, names in order among equals (the answer's member order means nothing).
export function sortedCounts(counts: Record<string, number>): [string, number][] {
  return Object.entries(counts).sort(([a, x], [b, y]) => y - x || a.localeCompare(b));
}

// The errors a run recorded; a stored text that is not a list of texts is shown as it is.
export function runErrors(run: TopologyRun): string[] {
  try {
    const parsed: unknown = JSON.parse(run.errors_json);
    if (Array.isArray(parsed)) return parsed.map((item) => (typeof item === 'string' ? item : JSON.stringify(item)));
  } catch {
    // fall through
  }
  return [run.errors_json];
}

export function runState(run: TopologyRun): string {
  return run.finished_at === null ? 'not finished' : `finished ${run.finished_at}`;
}

// Nodes grouped by kind (kinds in name order, the answer's kind-then-name order within), keeping
// those whose name, qualifier or file holds the filter text (letter case ignored).
export function nodesByKind(nodes: TopologyNode[], filter: string, kind: string | null): [string, TopologyNode[]][] {
  const needle = filter.trim().toLowerCase();
  const groups = new Map<string, TopologyNode[]>();
  for (const node of nodes) {
    if (kind !== null && node.kind !== kind) continue;
    const haystack = [node.name, node.qualifier ?? '', node.source_file ?? ''].join('\n').toLowerCase();
    if (needle !== '' && !haystack.includes(needle)) continue;
    const group = groups.get(node.kind);
    if (group) group.push(node);
    else groups.set(node.kind, [node]);
  }
  return [...groups.entries()].sort(([a], [b]) => a.localeCompare(b));
}

export function nodeLabel(node: Pick<TopologyNode, 'name' | 'qualifier'>): string {
  return node.qualifier ? `${node.name} (${node.qualifier})` : node.name;
}

// The rebuild's answer in words: queued, or the program's own reason it was refused.
export function rebuildOutcome(error: unknown): string {
  if (error === null) return 'Rebuild queued.';
  if (error instanceof ApiRequestError) {
    try {
      const body = JSON.parse(error.body) as { error?: { message?: unknown } };
      if (typeof body.error?.message === 'string') return body.error.message;
    } catch {
      // not JSON
    }
    return error.body || `HTTP ${error.status}`;
  }
  return error instanceof Error ? error.message : String(error);
}

// Splits server-sent events text into whole events (name and data) and the unfinished rest.
export function parseSse(buffer: string): { events: { name: string; data: string }[]; rest: string } {
  const events: { name: string; data: string }[] = [];
  const normalized = buffer.replace(/\r\n/g, '\n');
  let start = 0;
  for (;;) {
    const end = normalized.indexOf('\n\n', start);
    if (end < 0) break;
    const block = normalized.slice(start, end);
    start = end + 2;
    let name = 'message';
    const data: string[] = [];
    for (const line of block.split('\n')) {
      if (line.startsWith(':')) continue;
      const colon = line.indexOf(':');
      const field = colon < 0 ? line : line.slice(0, colon);
      const value = colon < 0 ? '' : line.slice(colon + 1).replace(/^ /, '');
      if (field === 'event') name = value;
      else if (field === 'data') data.push(value);
    }
    if (data.length > 0) events.push({ name, data: data.join('\n') });
  }
  return { events, rest: normalized.slice(start) };
}

// Follows the project's topology events until `signal` aborts, calling `onDelta` for each; a
// dropped stream is opened again after `retryMs`. The stream needs the local token, which an
// EventSource cannot send, so it is read through fetch.
export async function followTopologyEvents(
  api: ApiClient,
  projectId: string,
  onDelta: (delta: TopologyDelta) => void,
  signal: AbortSignal,
  retryMs = 3000,
): Promise<void> {
  while (!signal.aborted) {
    try {
      const base = await api.base.get();
      const headers = await api.headers();
      const response = await fetch(`${base}${topologyPath(projectId, '/events')}`, { headers, signal });
      if (!response.ok || !response.body) throw new Error(`events stream answered ${response.status}`);
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        buffer += decoder.decode(value, { stream: true });
        const parsed = parseSse(buffer);
        buffer = parsed.rest;
        for (const event of parsed.events) {
          if (event.name !== 'delta') continue;
          try {
            onDelta(JSON.parse(event.data) as TopologyDelta);
          } catch {
            // a frame that is not JSON is skipped
          }
        }
      }
    } catch {
      if (signal.aborted) return;
    }
    await new Promise((resolve) => setTimeout(resolve, retryMs));
  }
}

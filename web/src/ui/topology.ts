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

// How the page names the kinds the readers store; a kind it does not know keeps its stored name.
const kKindLabels: Record<string, string> = {
  route: 'Routes',
  handler: 'Handlers',
  ipc_command: 'Desktop commands',
  ui_module: 'UI files',
  table: 'Tables',
  rust_module: 'Rust modules',
  ts_module: 'TypeScript modules',
  python_module: 'Python modules',
  kotlin_module: 'Kotlin modules',
  java_module: 'Java modules',
  go_module: 'Go modules',
};

// The kinds of a language's modules, in the order the page lists them; the "modules" filter
// takes them all (a user-interface file is a file the readers saw calling, not a module).
export const kModuleKinds = ['rust_module', 'ts_module', 'python_module', 'kotlin_module', 'java_module', 'go_module'];
export const kAllModules = 'modules';
const kKindOrder = ['route', 'handler', 'ipc_command', 'ui_module', 'table', ...kModuleKinds];

// One node's kind in words, for a badge beside it.
const kKindNames: Record<string, string> = {
  route: 'route',
  handler: 'handler',
  ipc_command: 'desktop command',
  ui_module: 'UI file',
  table: 'table',
  rust_module: 'Rust module',
  ts_module: 'TypeScript module',
  python_module: 'Python module',
  kotlin_module: 'Kotlin module',
  java_module: 'Java module',
  go_module: 'Go module',
};

// How the page names the readers that found edges; a reader it does not know keeps its stored name.
const kReaderLabels: Record<string, string> = {
  db_fk: 'Database foreign keys',
  go_import: 'Go imports',
  kotlin_import: 'Kotlin imports',
  python_import: 'Python imports',
  rust_routes: 'Rust routes',
  rust_use: 'Rust use declarations',
  tauri_ipc: 'Desktop command calls',
  ts_import: 'TypeScript imports',
  ui_rest: 'UI calls of routes',
};

export function readerLabel(extractor: string): string {
  return kReaderLabels[extractor] ?? extractor;
}

export function kindLabel(kind: string): string {
  return kKindLabels[kind] ?? kind;
}

export function kindName(kind: string): string {
  return kKindNames[kind] ?? kind;
}

// Known kinds in the page's order, then any other kind in name order.
function compareKinds(a: string, b: string): number {
  const x = kKindOrder.indexOf(a);
  const y = kKindOrder.indexOf(b);
  if (x >= 0 && y >= 0) return x - y;
  if (x >= 0 || y >= 0) return x >= 0 ? -1 : 1;
  return a.localeCompare(b);
}

// Whether a node passes the kind filter: null passes all, "modules" every module kind, else one kind.
export function matchesKind(node: Pick<TopologyNode, 'kind'>, filter: string | null): boolean {
  if (filter === null) return true;
  if (filter === kAllModules) return kModuleKinds.includes(node.kind);
  return node.kind === filter;
}

export type KindFilter = { id: string | null; label: string; count: number };

// The kind filters worth offering for these nodes: all kinds, then each kind present, with all
// modules together ahead of the single module kinds when there are modules of two languages.
export function kindFilters(nodes: Pick<TopologyNode, 'kind'>[]): KindFilter[] {
  const counts = new Map<string, number>();
  for (const node of nodes) counts.set(node.kind, (counts.get(node.kind) ?? 0) + 1);
  const kinds = [...counts.keys()].sort(compareKinds);
  const filters: KindFilter[] = [{ id: null, label: 'All kinds', count: nodes.length }];
  const moduleKinds = kinds.filter((kind) => kModuleKinds.includes(kind));
  for (const kind of kinds) {
    if (moduleKinds.length > 1 && kind === moduleKinds[0]) {
      const count = moduleKinds.reduce((sum, name) => sum + (counts.get(name) ?? 0), 0);
      filters.push({ id: kAllModules, label: 'All modules', count });
    }
    filters.push({ id: kind, label: kindLabel(kind), count: counts.get(kind) ?? 0 });
  }
  return filters;
}

// Nodes grouped by kind (kinds in the page's order, the answer's kind-then-name order within),
// keeping those that pass the kind filter and whose name, qualifier or file holds the filter text
// (letter case ignored).
export function nodesByKind(nodes: TopologyNode[], filter: string, kind: string | null): [string, TopologyNode[]][] {
  const needle = filter.trim().toLowerCase();
  const groups = new Map<string, TopologyNode[]>();
  for (const node of nodes) {
    if (!matchesKind(node, kind)) continue;
    const haystack = [node.name, node.qualifier ?? '', node.source_file ?? ''].join('\n').toLowerCase();
    if (needle !== '' && !haystack.includes(needle)) continue;
    const group = groups.get(node.kind);
    if (group) group.push(node);
    else groups.set(node.kind, [node]);
  }
  return [...groups.entries()].sort(([a], [b]) => compareKinds(a, b));
}

// A route reads as its method and path ("GET /api/users/:id"); any other node as its name, with
// its qualifier after it when it has one.
export function nodeLabel(node: Pick<TopologyNode, 'name' | 'qualifier'> & { kind?: string }): string {
  if (node.kind === 'route' && node.qualifier) return `${node.qualifier} ${node.name}`;
  return node.qualifier ? `${node.name} (${node.qualifier})` : node.name;
}

// "file:line", the file alone without a line, null without a file.
export function sourceLocation(file: string | null, line: number | null): string | null {
  if (!file) return null;
  return line !== null ? `${file}:${line}` : file;
}

// Where a node sits, when that says more than its name (a module's name is already its file).
export function nodeLocation(node: TopologyNode): string | null {
  const where = sourceLocation(node.source_file, node.source_line);
  return node.source_file === node.name ? null : where;
}

// One edge of an open node as the detail shows it: the node at its other end and where the edge
// (or, for a route's handler, the handler itself) was found.
export type DetailLink = { edgeId: string; nodeId: string; label: string; kind: string | null; where: string | null; via: string };
// `showsVia`: the section mixes relations, so each link says its relation and reader.
export type DetailSection = { id: string; title: string; empty: string; showsVia: boolean; links: DetailLink[] };
export type DetailModel = { label: string; kind: string; facts: [string, string][]; sections: DetailSection[] };

type SectionRule = {
  id: string;
  title: string;
  empty: string;
  relation: string;
  direction: 'outbound' | 'inbound';
  // Where to point: the edge's own place, or the definition of the node at its other end.
  where?: 'edge' | 'end';
};

const kImports: SectionRule[] = [
  { id: 'imports', title: 'Imports', empty: 'Imports nothing the readers could follow.', relation: 'imports', direction: 'outbound' },
  { id: 'imported-by', title: 'Imported by', empty: 'Not imported by any file read.', relation: 'imports', direction: 'inbound' },
];

// What each kind's detail shows of its edges; a kind not listed shows its imports.
const kSections: Record<string, SectionRule[]> = {
  route: [
    { id: 'handler', title: 'Handler', empty: 'No handler found.', relation: 'routes_to', direction: 'outbound', where: 'end' },
    { id: 'callers', title: 'Called from', empty: 'No user-interface file calls this route.', relation: 'calls', direction: 'inbound' },
  ],
  handler: [
    { id: 'routes', title: 'Routes', empty: 'No route is bound to this handler.', relation: 'routes_to', direction: 'inbound' },
  ],
  ipc_command: [
    { id: 'invokers', title: 'Invoked from', empty: 'No file invokes this command.', relation: 'invokes_ipc', direction: 'inbound' },
  ],
  ui_module: [
    { id: 'calls', title: 'Calls routes', empty: 'Calls no route.', relation: 'calls', direction: 'outbound' },
    { id: 'invokes', title: 'Invokes commands', empty: 'Invokes no desktop command.', relation: 'invokes_ipc', direction: 'outbound' },
  ],
  table: [
    { id: 'references', title: 'References', empty: 'References no table.', relation: 'references_table', direction: 'outbound' },
    { id: 'referenced-by', title: 'Referenced by', empty: 'No table references this one.', relation: 'references_table', direction: 'inbound' },
  ],
};

function parseAttrs(text: string): Record<string, unknown> {
  try {
    const parsed: unknown = JSON.parse(text);
    if (parsed !== null && typeof parsed === 'object' && !Array.isArray(parsed)) return parsed as Record<string, unknown>;
  } catch {
    // not JSON: no attributes to read
  }
  return {};
}

function compareLinks(a: DetailLink, b: DetailLink): number {
  return a.label.localeCompare(b.label) || (a.where ?? '').localeCompare(b.where ?? '', undefined, { numeric: true });
}

function linkOf(edge: TopologyEdge, direction: 'outbound' | 'inbound', names: Map<string, TopologyNode>, where: 'edge' | 'end'): DetailLink {
  const nodeId = direction === 'outbound' ? edge.target_id : edge.source_id;
  const end = names.get(nodeId);
  const edgePlace = sourceLocation(edge.source_file, edge.source_line);
  const endPlace = end ? sourceLocation(end.source_file, end.source_line) : null;
  // An edge found in the very file the other end names (a file's call or import) needs its line only.
  const inEndFile = end !== undefined && edge.source_file !== null && edge.source_file === end.name && edge.source_line !== null;
  return {
    edgeId: edge.id,
    nodeId,
    label: end ? nodeLabel(end) : nodeId,
    kind: end?.kind ?? null,
    where: where === 'end' ? endPlace ?? edgePlace : inEndFile ? `line ${edge.source_line}` : edgePlace,
    via: `${edge.relation} · ${readerLabel(edge.extractor)}`,
  };
}

// The facts a node states of itself, by kind.
function factsOf(node: TopologyNode): [string, string][] {
  const attrs = parseAttrs(node.attrs_json);
  const where = nodeLocation(node);
  const facts: [string, string][] = [];
  if (node.kind === 'route') {
    const method = typeof attrs.method === 'string' ? attrs.method : node.qualifier;
    if (method) facts.push(['method', method]);
    facts.push(['path', node.name]);
  }
  if (where) facts.push([node.kind === 'route' ? 'declared at' : 'found at', where]);
  if (attrs.discovered_via === 'fk') facts.push(['known from', 'a foreign key only']);
  if (attrs.via_rename === true) facts.push(['created as', 'a replacement table renamed to this name']);
  const known = new Set(['method', 'discovered_via', 'via_rename']);
  const rest = Object.entries(attrs).filter(([key]) => !known.has(key));
  if (rest.length > 0) facts.push(['attributes', JSON.stringify(Object.fromEntries(rest))]);
  return facts;
}

// The readers of Python, Kotlin and Java name a file's node by its path and the node its importers
// point at by the module path they write ("app/models.py" is imported as "app.models"), so one
// file stands in the listing twice. The module path a file is imported as, or null for a file of
// another language (or not a file's node).
const kModuleFileEndings: Record<string, string[]> = {
  python_module: ['.py'],
  kotlin_module: ['.kt', '.kts'],
  java_module: ['.java'],
};

export function fileModulePath(node: Pick<TopologyNode, 'kind' | 'name'>): string | null {
  const ending = (kModuleFileEndings[node.kind] ?? []).find((suffix) => node.name.endsWith(suffix));
  if (!ending) return null;
  let stem = node.name.slice(0, -ending.length);
  // A package's __init__.py is the package itself.
  if (node.kind === 'python_module' && (stem === '__init__' || stem.endsWith('/__init__'))) stem = stem.slice(0, -'/__init__'.length);
  return stem === '' ? null : stem.split('/').join('.');
}

// The other node that stands for the same file, by node id: for a file's node the module node
// its importers point at (its module path, or the longest tail of it that names a module node: a
// file under src/ is imported without the "src."), for a module node its file's when exactly one
// file is imported as it.
export function moduleTwins(nodes: Iterable<TopologyNode>): Map<string, TopologyNode> {
  const modules = new Map<string, TopologyNode>();
  const files: [TopologyNode, string][] = [];
  for (const node of nodes) {
    if (!(node.kind in kModuleFileEndings)) continue;
    const path = fileModulePath(node);
    if (path === null) modules.set(`${node.kind}\n${node.name}`, node);
    else files.push([node, path]);
  }
  const twins = new Map<string, TopologyNode>();
  const fileOf = new Map<string, TopologyNode | null>();
  for (const [file, path] of files) {
    const parts = path.split('.');
    for (let start = 0; start < parts.length; start += 1) {
      const module = modules.get(`${file.kind}\n${parts.slice(start).join('.')}`);
      if (!module) continue;
      twins.set(file.id, module);
      fileOf.set(module.id, fileOf.has(module.id) ? null : file);
      break;
    }
  }
  for (const [moduleId, file] of fileOf) if (file) twins.set(moduleId, file);
  return twins;
}

// The detail of one node: its own facts, then its edges in the sections its kind calls for (a
// route's handler with the handler's file and line, the user-interface files that call it; a
// desktop command's invoking files; a table's references both ways; a module's imports both
// ways). Edges no section takes are listed after them as other outbound and inbound edges.
export function nodeDetailModel(detail: TopologyNodeDetail, names: Map<string, TopologyNode>): DetailModel {
  const rules = kSections[detail.node.kind] ?? kImports;
  const taken = new Set<string>();
  const twin = moduleTwins(names.values()).get(detail.node.id) ?? null;
  const isFile = fileModulePath(detail.node) !== null;
  const sections: DetailSection[] = rules.map((rule) => {
    const edges = (rule.direction === 'outbound' ? detail.outbound : detail.inbound).filter((edge) => edge.relation === rule.relation);
    for (const edge of edges) taken.add(`${rule.direction}:${edge.id}`);
    const links = edges.map((edge) => linkOf(edge, rule.direction, names, rule.where ?? 'edge')).sort(compareLinks);
    // A file's importers point at its module's node, not at the file's.
    const empty = twin && isFile && rule.id === 'imported-by' ? `Files import it as ${twin.name}: its importers are listed there.` : rule.empty;
    return { id: rule.id, title: rule.title, empty, showsVia: false, links };
  });
  if (twin) {
    const link: DetailLink = { edgeId: 'same-file', nodeId: twin.id, label: nodeLabel(twin), kind: twin.kind, where: null, via: 'same file' };
    sections.unshift(
      isFile
        ? { id: 'module', title: 'Imported as', empty: '', showsVia: false, links: [link] }
        : { id: 'file', title: 'The file of this module', empty: '', showsVia: false, links: [link] },
    );
  }
  for (const direction of ['outbound', 'inbound'] as const) {
    const rest = detail[direction].filter((edge) => !taken.has(`${direction}:${edge.id}`));
    if (rest.length === 0) continue;
    sections.push({
      id: `other-${direction}`,
      title: direction === 'outbound' ? 'Other outbound' : 'Other inbound',
      empty: 'None.',
      showsVia: true,
      links: rest.map((edge) => linkOf(edge, direction, names, 'edge')).sort(compareLinks),
    });
  }
  return { label: nodeLabel(detail.node), kind: detail.node.kind, facts: factsOf(detail.node), sections };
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

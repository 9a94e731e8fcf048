import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../api/errors';
import {
  fileModulePath,
  kindFilters,
  moduleTwins,
  nodeDetailModel,
  nodeLabel,
  nodesByKind,
  parseSse,
  rebuildOutcome,
  runErrors,
  runState,
  sortedCounts,
  type DetailModel,
  type TopologyEdge,
  type TopologyNode,
  type TopologyRun,
} from './topology';

function node(id: string, kind: string, name: string, source_file: string | null = null, more: Partial<TopologyNode> = {}): TopologyNode {
  return { id, project_id: 'P', kind, name, qualifier: null, source_file, source_line: null, attrs_json: '{}', created_at: '', updated_at: '', ...more };
}

function edge(id: string, source_id: string, target_id: string, relation: string, extractor: string, source_file: string | null, source_line: number | null): TopologyEdge {
  return { id, project_id: 'P', source_id, target_id, relation, extractor, source_file, source_line, attrs_json: '{}', created_at: '' };
}

// A small service as the readers store it: a route bound to its handler and called from a UI
// file, a desktop command invoked from two places, two tables with a foreign key, a module.
const graph = {
  nodes: [
    node('r', 'route', '/api/users/:id', 'src/api/mod.rs', { qualifier: 'GET', source_line: 4, attrs_json: '{"method":"GET"}' }),
    node('h', 'handler', 'list', 'src/api/users.rs', { source_line: 12 }),
    node('u', 'ui_module', 'App/kestrune/ui/src/api.ts', 'App/kestrune/ui/src/api.ts', { source_line: 1 }),
    node('w', 'ui_module', 'App/kestrune/ui/src/notes.tsx', 'App/kestrune/ui/src/notes.tsx', { source_line: 1 }),
    node('c', 'ipc_command', 'save_note', 'src/commands.rs', { source_line: 7 }),
    node('n', 'table', 'notes', 'src/db/schema.rs', { source_line: 3 }),
    node('p', 'table', 'projects', 'src/db/schema.rs', { source_line: 3, attrs_json: '{"discovered_via":"fk"}' }),
    node('m', 'rust_module', 'crate::api', 'src/api/mod.rs'),
    node('m2', 'rust_module', 'crate::api::users', 'src/api/users.rs'),
  ],
  edges: [
    edge('e1', 'r', 'h', 'routes_to', 'rust_routes', 'src/api/mod.rs', 4),
    edge('e2', 'u', 'r', 'calls', 'ui_rest', 'App/kestrune/ui/src/api.ts', 9),
    edge('e3', 'w', 'c', 'invokes_ipc', 'tauri_ipc', 'App/kestrune/ui/src/notes.tsx', 20),
    edge('e4', 'u', 'c', 'invokes_ipc', 'tauri_ipc', 'App/kestrune/ui/src/api.ts', 15),
    edge('e5', 'n', 'p', 'references_table', 'db_fk', 'src/db/schema.rs', 3),
    edge('e6', 'n', 'n', 'references_table', 'db_fk', 'src/db/schema.rs', 3),
    edge('e7', 'm', 'm2', 'imports', 'rust_use', 'src/api/mod.rs', 2),
  ],
};
const names = new Map(graph.nodes.map((n) => [n.id, n]));

// The node route's answer for one node of the graph above.
function detailOf(id: string): DetailModel {
  return nodeDetailModel(
    {
      node: names.get(id)!,
      inbound: graph.edges.filter((e) => e.target_id === id),
      outbound: graph.edges.filter((e) => e.source_id === id),
    },
    names,
  );
}

// Each section as its title and its links' "label @ where".
function sectionsOf(model: DetailModel): [string, string[]][] {
  return model.sections.map((section) => [section.title, section.links.map((link) => `${link.label} @ ${link.where}`)]);
}

const run: TopologyRun = {
  id: 'r', project_id: 'P', started_at: '2026-01-01T00:00:00.000Z', finished_at: null, trigger: 'manual',
  files_processed: 3, nodes_upserted: 0, edges_upserted: 0, nodes_deleted: 0, edges_deleted: 0, errors_json: '[]',
};

describe('topology view helpers', () => {
  it('splits server-sent events into whole events and keeps the unfinished rest', () => {
    const text = ':\n\nevent: delta\ndata: {"a":1}\n\nevent: delta\ndata: {"b"';
    expect(parseSse(text)).toEqual({ events: [{ name: 'delta', data: '{"a":1}' }], rest: 'event: delta\ndata: {"b"' });
    expect(parseSse('data: x\r\ndata: y\r\n\r\n').events).toEqual([{ name: 'message', data: 'x\ny' }]);
    expect(parseSse(': keep-alive\n\n')).toEqual({ events: [], rest: '' });
  });

  it('groups nodes by kind and filters on name or file, ignoring case', () => {
    const nodes = [node('1', 'ts_module', './styles.css'), node('2', 'route', '/api/x', 'src/server.ts'), node('3', 'ts_module', 'web/src/main.ts')];
    expect(nodesByKind(nodes, '', null).map(([kind, list]) => [kind, list.map((n) => n.id)])).toEqual([
      ['route', ['2']],
      ['ts_module', ['1', '3']],
    ]);
    expect(nodesByKind(nodes, 'SERVER', null).map(([kind]) => kind)).toEqual(['route']);
    expect(nodesByKind(nodes, '', 'ts_module')).toHaveLength(1);
    expect(nodesByKind(nodes, 'nothing', null)).toEqual([]);
  });

  it('offers a filter per kind present, known kinds first, all modules together when two languages', () => {
    const labels = (nodes: TopologyNode[]) => kindFilters(nodes).map((f) => `${f.id}=${f.label} (${f.count})`);
    expect(labels(graph.nodes)).toEqual([
      'null=All kinds (9)',
      'route=Routes (1)',
      'handler=Handlers (1)',
      'ipc_command=Desktop commands (1)',
      'ui_module=UI files (2)',
      'table=Tables (2)',
      'rust_module=Rust modules (2)',
    ]);
    const mixed = [node('1', 'go_module', 'a'), node('2', 'python_module', 'b'), node('3', 'zz_new', 'c'), node('4', 'go_module', 'd')];
    expect(labels(mixed)).toEqual([
      'null=All kinds (4)',
      'modules=All modules (3)',
      'python_module=Python modules (1)',
      'go_module=Go modules (2)',
      'zz_new=zz_new (1)',
    ]);
    expect(labels([])).toEqual(['null=All kinds (0)']);
  });

  it('filters the node list by kind, all modules together, and text on top', () => {
    const nodes = [...graph.nodes, node('g', 'go_module', 'example.com/x', 'x.go'), node('t', 'ts_module', 'web/src/a.ts', 'web/src/a.ts')];
    const ids = (kind: string | null, text = '') => nodesByKind(nodes, text, kind).flatMap(([, list]) => list.map((n) => n.id));
    expect(ids('route')).toEqual(['r']);
    expect(ids('ipc_command')).toEqual(['c']);
    expect(ids('table')).toEqual(['n', 'p']);
    expect(ids('modules')).toEqual(['m', 'm2', 't', 'g']);
    expect(ids('modules', 'users')).toEqual(['m2']);
    expect(ids('ui_module', 'notes')).toEqual(['w']);
    expect(ids('handler', 'GET')).toEqual([]);
    expect(ids('route', 'get')).toEqual(['r']);
    expect(nodesByKind(nodes, '', null).map(([kind]) => kind)).toEqual([
      'route', 'handler', 'ipc_command', 'ui_module', 'table', 'rust_module', 'ts_module', 'go_module',
    ]);
  });

  it('opens a route with its handler where the handler is defined and the UI files that call it', () => {
    const model = detailOf('r');
    expect(model.label).toBe('GET /api/users/:id');
    expect(model.facts).toEqual([
      ['method', 'GET'],
      ['path', '/api/users/:id'],
      ['declared at', 'src/api/mod.rs:4'],
    ]);
    expect(sectionsOf(model)).toEqual([
      ['Handler', ['list @ src/api/users.rs:12']],
      ['Called from', ['App/kestrune/ui/src/api.ts @ line 9']],
    ]);
    expect(model.sections[0].links[0].nodeId).toBe('h');
    // A handler the listing does not know yet is placed at the route call.
    const bare = new Map(names);
    bare.delete('h');
    const unknown = nodeDetailModel({ node: names.get('r')!, inbound: [], outbound: [graph.edges[0]] }, bare);
    expect(sectionsOf(unknown)).toEqual([['Handler', ['h @ src/api/mod.rs:4']], ['Called from', []]]);
  });

  it('opens a handler with its routes, a desktop command with its invoking files, a UI file with what it reaches', () => {
    expect(sectionsOf(detailOf('h'))).toEqual([['Routes', ['GET /api/users/:id @ src/api/mod.rs:4']]]);
    expect(detailOf('c').facts).toContainEqual(['found at', 'src/commands.rs:7']);
    expect(sectionsOf(detailOf('c'))).toEqual([
      ['Invoked from', ['App/kestrune/ui/src/api.ts @ line 15', 'App/kestrune/ui/src/notes.tsx @ line 20']],
    ]);
    expect(sectionsOf(detailOf('u'))).toEqual([
      ['Calls routes', ['GET /api/users/:id @ App/kestrune/ui/src/api.ts:9']],
      ['Invokes commands', ['save_note @ App/kestrune/ui/src/api.ts:15']],
    ]);
  });

  it('opens a table with the tables it references and is referenced by, itself on both sides', () => {
    expect(sectionsOf(detailOf('n'))).toEqual([
      ['References', ['notes @ src/db/schema.rs:3', 'projects @ src/db/schema.rs:3']],
      ['Referenced by', ['notes @ src/db/schema.rs:3']],
    ]);
    const projects = detailOf('p');
    expect(sectionsOf(projects)).toEqual([['References', []], ['Referenced by', ['notes @ src/db/schema.rs:3']]]);
    expect(projects.facts.map(([name]) => name)).toEqual(['found at', 'known from']);
    // A file's own node needs no place beside its name.
    expect(detailOf('u').facts).toEqual([]);
  });

  it('opens a module with its imports both ways and lists edges no section takes as other edges', () => {
    expect(sectionsOf(detailOf('m'))).toEqual([['Imports', ['crate::api::users @ src/api/mod.rs:2']], ['Imported by', []]]);
    const odd = edge('x', 'h', 'm', 'mentions', 'future_reader', null, null);
    const model = nodeDetailModel({ node: names.get('h')!, inbound: [graph.edges[0]], outbound: [odd] }, names);
    expect(model.sections.map((s) => [s.id, s.showsVia])).toEqual([['routes', false], ['other-outbound', true]]);
    expect(model.sections[1].links).toEqual([
      { edgeId: 'x', nodeId: 'm', label: 'crate::api', kind: 'rust_module', where: null, via: 'mentions · future_reader' },
    ]);
  });

  // A Flask app as the Python reader stores it: each file's node by its path, and the nodes its
  // importers point at by module path.
  const flask = [
    node('f-models', 'python_module', 'src/shop/models.py', 'src/shop/models.py'),
    node('f-views', 'python_module', 'src/shop/views.py', 'src/shop/views.py'),
    node('f-pkg', 'python_module', 'src/shop/__init__.py', 'src/shop/__init__.py'),
    node('m-models', 'python_module', 'shop.models'),
    node('m-pkg', 'python_module', 'shop'),
    node('m-gone', 'python_module', 'shop.removed'),
    node('f-a', 'python_module', 'a/util.py', 'a/util.py'),
    node('f-b', 'python_module', 'b/util.py', 'b/util.py'),
    node('m-util', 'python_module', 'util'),
    node('k-file', 'kotlin_module', 'app/src/main/kotlin/com/shop/Cart.kt', 'app/src/main/kotlin/com/shop/Cart.kt'),
    node('k-mod', 'kotlin_module', 'com.shop.Cart'),
    node('t-file', 'ts_module', 'src/shop.ts', 'src/shop.ts'),
  ];
  const flaskEdges = [edge('i1', 'f-views', 'm-models', 'imports', 'python_import', 'src/shop/views.py', 3)];

  it('pairs a file with the module its importers name, both ways, and nothing it cannot tell apart', () => {
    expect(['src/shop/models.py', 'src/shop/__init__.py', '__init__.py', 'Cart.kt', 'README.md'].map((name) => fileModulePath({ kind: name.endsWith('.kt') ? 'kotlin_module' : 'python_module', name })))
      .toEqual(['src.shop.models', 'src.shop', null, 'Cart', null]);
    const twins = moduleTwins(flask);
    const pairs = Object.fromEntries([...twins].map(([id, twin]) => [id, twin.id]));
    expect(pairs).toEqual({
      'f-models': 'm-models', 'm-models': 'f-models',
      'f-pkg': 'm-pkg', 'm-pkg': 'f-pkg',
      // Two files could be "util": each is imported as it, but the module names neither.
      'f-a': 'm-util', 'f-b': 'm-util',
      'k-file': 'k-mod', 'k-mod': 'k-file',
    });
  });

  it('opens a file with the module it is imported as, and the module with its file', () => {
    const flaskNames = new Map(flask.map((n) => [n.id, n]));
    const open = (id: string) => nodeDetailModel(
      { node: flaskNames.get(id)!, inbound: flaskEdges.filter((e) => e.target_id === id), outbound: flaskEdges.filter((e) => e.source_id === id) },
      flaskNames,
    );
    const file = open('f-models');
    expect(file.sections.map((s) => [s.title, s.links.map((l) => l.label)])).toEqual([['Imported as', ['shop.models']], ['Imports', []], ['Imported by', []]]);
    expect(file.sections[2].empty).toBe('Files import it as shop.models: its importers are listed there.');
    const module = open('m-models');
    expect(module.sections.map((s) => [s.title, s.links.map((l) => `${l.nodeId} ${l.label}`)])).toEqual([
      ['The file of this module', ['f-models src/shop/models.py']],
      ['Imports', []],
      ['Imported by', ['f-views src/shop/views.py']],
    ]);
    expect(open('m-gone').sections.map((s) => s.title)).toEqual(['Imports', 'Imported by']);
  });

  it('reads attributes that are not a JSON object as none, and shows unknown ones as they are', () => {
    const broken = nodeDetailModel({ node: node('z', 'table', 't', null, { attrs_json: 'not json' }), inbound: [], outbound: [] }, names);
    expect(broken.facts).toEqual([]);
    const extra = nodeDetailModel({ node: node('z', 'table', 't', null, { attrs_json: '{"via_rename":true,"x":1}' }), inbound: [], outbound: [] }, names);
    expect(extra.facts.map(([name, text]) => `${name}: ${text}`)).toEqual([
      'created as: a replacement table renamed to this name',
      'attributes: {"x":1}',
    ]);
    expect(nodeLabel({ kind: 'handler', name: 'list', qualifier: 'x' })).toBe('list (x)');
  });

  it('reads a run: not finished, its errors, counts largest first', () => {
    expect(runState(run)).toBe('not finished');
    expect(runState({ ...run, finished_at: '2026-01-01T00:00:01.000Z' })).toBe('finished 2026-01-01T00:00:01.000Z');
    expect(runErrors(run)).toEqual([]);
    expect(runErrors({ ...run, errors_json: '["ts_import: panicked during extract"]' })).toEqual(['ts_import: panicked during extract']);
    expect(runErrors({ ...run, errors_json: 'not json' })).toEqual(['not json']);
    expect(sortedCounts({ b: 1, a: 1, c: 5 })).toEqual([['c', 5], ['a', 1], ['b', 1]]);
  });

  it("says what came of a rebuild in the program's words", () => {
    expect(rebuildOutcome(null)).toBe('Rebuild queued.');
    const full = new ApiRequestError('POST', '/x', 503, '{"error":{"code":"SERVICE_UNAVAILABLE","message":"derive queue full: no available capacity"}}');
    expect(rebuildOutcome(full)).toBe('derive queue full: no available capacity');
    expect(rebuildOutcome(new ApiRequestError('POST', '/x', 500, 'plain'))).toBe('plain');
  });
});

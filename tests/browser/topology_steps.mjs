// The Topology panel on a small TypeScript repository: a rebuild from the page records a manual
// pass whose summary, last run and nodes are shown; a node opens with its edges; the filter narrows
// the list; and after the code changes, the next pass reaches the open panel through the events
// stream without a reload. Then a small Rust service with its user interface and schema joins the
// repository: the kind filter narrows the list to routes, desktop commands and tables, a route
// opens with its handler's file and line and the UI file that calls it, a desktop command with the
// file that invokes it, and a table with the tables it references and is referenced by.
//
// `t` carries the page test's helpers: sql, check, until, shot, api (a request with the page's
// headers).
import { spawnSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kProject = 'topology-project';

function writeRepo(root) {
  const file = (path, text) => {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  spawnSync('git', ['init', '-q', root]);
  file('web/vite.config.ts', "import path from 'path';\nexport default { resolve: { alias: { '@': path.resolve(__dirname, './src') } } };\n");
  file('web/src/main.ts', 'import { get } from "@/lib/api";\nimport "./styles.css";\nget();\n');
  file('web/src/lib/api.ts', 'export function get() { return 1; }\n');
}

// A Rust web service with one nested route, a desktop command and a schema, and the UI file that
// calls the route and invokes the command. Lines the steps look for: the handler `list` at
// src/api/users.rs:3, the call at api.ts:10, the invocation at api.ts:14.
function writeService(root) {
  const file = (path, text) => {
    mkdirSync(join(root, path, '..'), { recursive: true });
    writeFileSync(join(root, path), text);
  };
  file('src/main.rs', 'mod api;\nmod commands;\n\nfn main() {}\n');
  file('src/api/mod.rs', [
    'pub mod users;',
    '',
    'use axum::{routing::get, Router};',
    'use crate::api::users::{list};',
    '',
    'pub fn router() -> Router {',
    '    let users = Router::new().route("/users/:id", get(list));',
    '    Router::new().nest("/api", users)',
    '}',
    '',
  ].join('\n'));
  file('src/api/users.rs', 'use axum::extract::Path;\n\npub async fn list(Path(id): Path<String>) -> String {\n    id\n}\n');
  file('src/commands.rs', '#[tauri::command]\npub async fn save_note(text: String) -> Result<(), String> {\n    let _ = text;\n    Ok(())\n}\n');
  file('src/db/schema.rs', [
    'pub const SCHEMA: &str = r#"',
    'CREATE TABLE IF NOT EXISTS notes (id TEXT PRIMARY KEY, project_id TEXT NOT NULL REFERENCES projects(id));',
    '"#;',
    '',
  ].join('\n'));
  file('App/kestrune/ui/src/api.ts', [
    "import { invoke } from '@tauri-apps/api/core';",
    '',
    'type User = { id: string };',
    '',
    'export async function request<T>(method: string, path: string): Promise<T> {',
    '  return (await fetch(path, { method })).json() as Promise<T>;',
    '}',
    '',
    'export function user(id: string) {',
    '  return request<User>("GET", `/api/users/${id}`);',
    '}',
    '',
    'export function saveNote() {',
    "  return invoke('save_note');",
    '}',
    '',
  ].join('\n'));
}

export async function topologySteps(page, home, t) {
  const repo = join(home.root, 'topology-repo');
  writeRepo(repo);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', 'Topology project', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('${kProject}', '${repo}');`);

  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', kProject);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${kProject}"]`);
  await page.click('nav button[data-panel="topology"]');
  const main = page.locator('main[data-panel="topology"]');
  await main.locator('h1:has-text("Topology")').waitFor({ timeout: 10_000 });
  const empty = await main.getByText('No pass has run yet.').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a project without a pass says so in the Topology panel', empty);

  await main.getByRole('button', { name: 'Rebuild' }).click();
  const note = await t.until('the rebuild note', async () => (await main.locator('[data-testid="topology-rebuild-note"]').textContent().catch(() => null)) ?? null, 10_000)
    .catch(() => '');
  t.check('Rebuild answers that the pass is queued', note.trim() === 'Rebuild queued.', note);

  // The pass reaches the open panel through the events stream: no reload, no polling.
  const trigger = await t.until('the last run to show', async () => (await main.locator('[data-testid="topology-run-trigger"]').textContent().catch(() => null)) ?? null, 30_000)
    .catch(() => '');
  t.check('the last run shows the manual trigger', trigger === 'manual', trigger);
  const state = (await main.locator('[data-testid="topology-run-state"]').textContent().catch(() => '')) ?? '';
  t.check('the last run is finished', state.startsWith('finished'), state);
  t.check('the last run counts the three files', (await main.locator('[data-testid="topology-run-files"]').textContent().catch(() => '')) === '3');
  t.check('the last run has no errors', (await main.locator('[data-testid="topology-run-errors"]').textContent().catch(() => '')) === 'none');
  const kinds = (await main.locator('[data-testid="topology-counts-kind"]').textContent().catch(() => '')) ?? '';
  t.check('nodes are counted by kind, each kind in words', kinds.includes('TypeScript modules') && kinds.includes('3') && !kinds.includes('_module'), kinds);
  const readers = (await main.locator('[data-testid="topology-counts-reader"]').textContent().catch(() => '')) ?? '';
  t.check('edges are counted by reader, each reader in words', readers.includes('TypeScript imports') && readers.includes('2') && !readers.includes('_import'), readers);
  const top = (await main.locator('[data-testid="topology-top-nodes"] li').first().textContent().catch(() => '')) ?? '';
  t.check('the best-connected node is main.ts with degree 2, its kind in words', top.includes('web/src/main.ts') && top.includes('degree 2') &&
    top.includes('TypeScript module') && !top.includes('_module'), top);
  const nodes = await main.locator('[data-testid="topology-node"]').allTextContents();
  t.check('the node list holds the two modules and the unresolved import, not the config file',
    nodes.includes('web/src/main.ts') && nodes.includes('web/src/lib/api.ts') && nodes.includes('./styles.css') && !nodes.includes('web/vite.config.ts'),
    nodes.join(', '));
  await t.shot('browser-topology.png');

  await main.locator('[data-testid="topology-node"]', { hasText: 'web/src/main.ts' }).click();
  const detail = main.locator('[data-testid="topology-node-detail"]');
  await detail.waitFor({ timeout: 10_000 }).catch(() => {});
  const outbound = await detail.locator('[data-testid="topology-section-imports"] li').allTextContents();
  t.check('opening main.ts shows its two imports', outbound.length === 2 && outbound.some((e) => e.includes('web/src/lib/api.ts')), outbound.join(' | '));
  t.check('main.ts is imported by nothing', (await detail.locator('[data-testid="topology-section-imported-by"] li').count()) === 0);
  await detail.locator('[data-testid="topology-section-imports"] button', { hasText: 'web/src/lib/api.ts' }).click();
  const opened = await t.until('api.ts to open', async () => ((await main.locator('[data-testid="topology-node-name"]').textContent().catch(() => '')) ?? '') === 'web/src/lib/api.ts', 10_000)
    .then(() => true, () => false);
  t.check('an edge opens the node at its other end', opened);
  await t.shot('browser-topology-node.png');

  await main.getByLabel('Filter nodes').fill('API');
  const filtered = await main.locator('[data-testid="topology-node"]').allTextContents();
  t.check('the filter narrows the node list', filtered.length === 1 && filtered[0] === 'web/src/lib/api.ts', filtered.join(', '));
  await main.getByLabel('Filter nodes').fill('');
  // Out of the text field again, so the keyboard shortcuts of the next steps switch panels.
  await main.locator('h1').click();

  // The code changes and the next pass reaches the panel on its own.
  writeFileSync(join(repo, 'web/src/main.ts'), 'import { get } from "@/lib/api";\nget();\n');
  const rebuilt = await t.api('POST', `/api/v1/internal/project/${kProject}/topology/rebuild`);
  t.check('the rebuild route answers 202', rebuilt.status === 202, String(rebuilt.status));
  const gone = await t.until('the unresolved import to leave the list', async () => {
    const names = await main.locator('[data-testid="topology-node"]').allTextContents();
    return names.length > 0 && !names.includes('./styles.css');
  }, 30_000).then(() => true, () => false);
  t.check('a changed topology refreshes the open panel through the events stream', gone);
  await t.shot('browser-topology-refreshed.png');

  await serviceSteps(page, main, repo, t);
}

// The service's routes, handlers, desktop commands and tables, through the kind filter and the
// node detail.
async function serviceSteps(page, main, repo, t) {
  writeService(repo);
  const rebuilt = await t.api('POST', `/api/v1/internal/project/${kProject}/topology/rebuild`);
  t.check('the rebuild with the service answers 202', rebuilt.status === 202, String(rebuilt.status));
  const route = 'GET /api/users/:id';
  const arrived = await t.until('the route to reach the list', async () => (await main.locator('[data-testid="topology-node"]').allTextContents()).includes(route), 30_000)
    .then(() => true, () => false);
  t.check('the service\'s route reaches the open panel', arrived);
  // Without the route the readers of this service are missing: the steps below would only time out.
  if (!arrived) return;

  const kind = main.getByLabel('Node kind');
  const options = await kind.locator('option').allTextContents();
  t.check('the kind filter offers routes, handlers, desktop commands, tables, UI files and modules',
    ['Routes (1)', 'Handlers (1)', 'Desktop commands (1)', 'Tables (2)', 'UI files (1)', 'Rust modules', 'TypeScript modules']
      .every((label) => options.some((option) => option.startsWith(label))),
    options.join(', '));
  const shown = async () => main.locator('[data-testid="topology-node"]').allTextContents();
  const open = async (name) => {
    await main.locator('[data-testid="topology-node"]', { hasText: new RegExp(`^${name.replace(/[.*+?^${}()|[\]\\/]/g, '\\$&')}$`) }).click();
    await t.until(`${name} to open`, async () => ((await main.locator('[data-testid="topology-node-name"]').textContent().catch(() => '')) ?? '') === name, 10_000)
      .catch(() => {});
  };
  const detail = main.locator('[data-testid="topology-node-detail"]');
  const section = async (id) => main.locator(`[data-testid="topology-section-${id}"] li`).allTextContents();

  // Routes: the handler with its own file and line, the UI file with the line of its call.
  await kind.selectOption('route');
  const routes = await shown();
  t.check('the route filter lists the route alone', routes.length === 1 && routes[0] === route, routes.join(', '));
  t.check('the route filter shows the routes group only', (await main.locator('[data-testid^="topology-kind-"]').count()) === 1);
  await main.locator('[data-testid="topology-kind-route"]').scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-topology-kind-route.png');
  await open(route);
  const handler = await section('handler');
  t.check('a route shows its handler with the file and line of its definition',
    handler.length === 1 && handler[0].includes('list') && handler[0].includes('src/api/users.rs:3'), handler.join(' | '));
  const callers = await section('callers');
  t.check('a route shows the user-interface file that calls it, at the line of the call',
    callers.length === 1 && callers[0].includes('App/kestrune/ui/src/api.ts') && callers[0].includes('line 10'), callers.join(' | '));
  await detail.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-topology-route.png');

  // Desktop commands: the file that invokes one, at the line of the invocation.
  await kind.selectOption('ipc_command');
  const commands = await shown();
  t.check('the desktop command filter lists save_note', commands.length === 1 && commands[0] === 'save_note', commands.join(', '));
  await open('save_note');
  const invokers = await section('invokers');
  t.check('a desktop command shows the file that invokes it',
    invokers.length === 1 && invokers[0].includes('App/kestrune/ui/src/api.ts') && invokers[0].includes('line 14'), invokers.join(' | '));
  const facts = (await main.locator('[data-testid="topology-node-facts"]').textContent().catch(() => '')) ?? '';
  t.check('a desktop command shows where it is defined', facts.includes('src/commands.rs:1'), facts);
  await detail.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-topology-command.png');

  // Tables: references one way from notes, the other way from projects.
  await kind.selectOption('table');
  const tables = await shown();
  t.check('the table filter lists the two tables', tables.length === 2 && tables.includes('notes') && tables.includes('projects'), tables.join(', '));
  await open('notes');
  const references = await section('references');
  t.check('a table shows the tables it references', references.length === 1 && references[0].includes('projects'), references.join(' | '));
  await main.locator('[data-testid="topology-section-references"] button', { hasText: 'projects' }).click();
  await t.until('projects to open', async () => ((await main.locator('[data-testid="topology-node-name"]').textContent().catch(() => '')) ?? '') === 'projects', 10_000)
    .catch(() => {});
  const referencedBy = await section('referenced-by');
  t.check('a table shows the tables that reference it', referencedBy.length === 1 && referencedBy[0].includes('notes'), referencedBy.join(' | '));
  const known = (await main.locator('[data-testid="topology-node-facts"]').textContent().catch(() => '')) ?? '';
  t.check('a table known only from a foreign key says so', known.includes('foreign key'), known);
  await detail.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-topology-table.png');

  await kind.selectOption('');
  await main.locator('h1').click();
  await pythonSteps(main, repo, t, { kind, open, section, detail });
}

// A Flask-style package: each file is one node named by its path, whether it imports or is
// imported, so the three files that import or are imported are three Python modules (the empty
// __init__.py, in no import, is none); models.py opens with the file it imports and the file that
// imports it.
async function pythonSteps(main, repo, t, { kind, open, section, detail }) {
  mkdirSync(join(repo, 'shop'), { recursive: true });
  writeFileSync(join(repo, 'shop', '__init__.py'), '');
  writeFileSync(join(repo, 'shop', 'base.py'), 'class Model:\n    pass\n');
  writeFileSync(join(repo, 'shop', 'models.py'), 'from .base import Model\n\n\nclass Item(Model):\n    pass\n');
  writeFileSync(join(repo, 'shop', 'views.py'), 'from shop.models import Item\n\n\ndef index():\n    return Item()\n');
  const rebuilt = await t.api('POST', `/api/v1/internal/project/${kProject}/topology/rebuild`);
  t.check('the rebuild with the Python package answers 202', rebuilt.status === 202, String(rebuilt.status));
  const arrived = await t.until('the Python files to reach the list', async () => {
    const listed = await main.locator('[data-testid="topology-node"]').allTextContents();
    return listed.includes('shop/models.py') && listed.includes('shop/views.py');
  }, 30_000).then(() => true, () => false);
  if (!t.check('the package\'s files reach the list', arrived)) return;
  await kind.selectOption('python_module');
  const modules = await main.locator('[data-testid="topology-node"]').allTextContents();
  t.check('each Python file is one node, whether it imports or is imported',
    modules.length === 3 && ['shop/base.py', 'shop/models.py', 'shop/views.py'].every((name) => modules.includes(name)),
    modules.join(', '));
  const option = (await kind.locator('option[value="python_module"]').textContent().catch(() => '')) ?? '';
  t.check('the kind filter counts three Python modules', option.includes('(3)'), option);
  await open('shop/models.py');
  const imports = await section('imports');
  const importers = await section('imported-by');
  t.check('the opened file names the file it imports and the file that imports it',
    imports.length === 1 && imports[0].includes('shop/base.py') && importers.length === 1 && importers[0].includes('shop/views.py'),
    `${imports.join(' | ')} / ${importers.join(' | ')}`);
  await detail.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-topology-python-file.png');
  await kind.selectOption('');
  await main.locator('h1').click();
}

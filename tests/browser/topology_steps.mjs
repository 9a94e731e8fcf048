// The Topology panel on a small TypeScript repository: a rebuild from the page records a manual
// pass whose summary, last run and nodes are shown; a node opens with its edges; the filter narrows
// the list; and after the code changes, the next pass reaches the open panel through the events
// stream without a reload.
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

export async function topologySteps(page, home, t) {
  const repo = join(home.root, 'topology-repo');
  writeRepo(repo);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', 'Topology project', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('${kProject}', '${repo}');`);

  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', kProject);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name:has-text("${kProject}")`);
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
  t.check('nodes are counted by kind', kinds.includes('ts_module') && kinds.includes('3'), kinds);
  const readers = (await main.locator('[data-testid="topology-counts-reader"]').textContent().catch(() => '')) ?? '';
  t.check('edges are counted by reader', readers.includes('ts_import') && readers.includes('2'), readers);
  const top = (await main.locator('[data-testid="topology-top-nodes"] li').first().textContent().catch(() => '')) ?? '';
  t.check('the best-connected node is main.ts with degree 2', top.includes('web/src/main.ts') && top.includes('degree 2'), top);
  const nodes = await main.locator('[data-testid="topology-node"]').allTextContents();
  t.check('the node list holds the two modules and the unresolved import, not the config file',
    nodes.includes('web/src/main.ts') && nodes.includes('web/src/lib/api.ts') && nodes.includes('./styles.css') && !nodes.includes('web/vite.config.ts'),
    nodes.join(', '));
  await t.shot('browser-topology.png');

  await main.locator('[data-testid="topology-node"]', { hasText: 'web/src/main.ts' }).click();
  const detail = main.locator('[data-testid="topology-node-detail"]');
  await detail.waitFor({ timeout: 10_000 }).catch(() => {});
  const outbound = await detail.locator('[data-testid="topology-outbound"] li').allTextContents();
  t.check('opening main.ts shows its two outbound imports', outbound.length === 2 && outbound.some((e) => e.includes('web/src/lib/api.ts')), outbound.join(' | '));
  t.check('main.ts has no inbound edge', ((await detail.locator('[data-testid="topology-inbound"]').textContent().catch(() => '')) ?? '') === 'None.');
  await detail.locator('[data-testid="topology-outbound"] button', { hasText: 'web/src/lib/api.ts' }).click();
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
}

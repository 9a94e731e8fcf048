// The page as a user meets it, in headless Chromium: started by the real `kestrune --headless` in
// a throw-away home, it waits for boot behind its splash, renders the dashboard, reaches the local
// API with the headers the middleware checks, switches panels with the keyboard shortcuts, walks
// the developer's whole loop on a small git repository through a restart of the program
// (loop_steps.mjs), and settles an enforcement proposal seeded into the program's database (with
// the sqlite3 shell). A first start on an old database, in a home of its own, shows the page during
// its conversion and on a disk without room for it (page_conversion_steps.mjs).
// A screenshot of each stop is left in the artefact folder.
//
//   node page_test.mjs --kestrune <binary> --artefacts <folder> [--part first|second] [--serve-dist <vite output>]
//
// --part walks one half of the panels (CTest runs the two halves side by side, each with a program
// and a browser of its own, since the walk spends most of its time waiting on the program); without
// it one program walks both.
//
// --serve-dist is for working on the page without rebuilding the program: the built page is
// served from a local proxy that forwards /ipc and /api to the program. Without it the program
// must serve the page itself; when it does not, the test is skipped (exit 77).
// Uses the system's Chromium only (/usr/bin/chromium); it never downloads a browser.
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, mkdtempSync, openSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer, request as httpRequest } from 'node:http';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { dirname, extname, join, normalize, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { claimsSteps } from './claims_steps.mjs';
import { verdictSteps } from './verdict_steps.mjs';
import { policySteps } from './policy_steps.mjs';
import { receiptsSteps } from './receipts_steps.mjs';
import { topologySteps } from './topology_steps.mjs';
import { contextSteps } from './context_steps.mjs';
import { importSteps } from './import_steps.mjs';
import { searchSteps } from './search_steps.mjs';
import { agentMapSteps } from './agent_map_steps.mjs';
import { driftSteps } from './drift_steps.mjs';
import { assistantSteps } from './assistant_steps.mjs';
import { historySteps } from './history_steps.mjs';
import { mcpRestartSteps, mcpStatusSteps } from './mcp_status_steps.mjs';
import { judgementSettingsSteps, judgementSteps } from './judgement_steps.mjs';
import { loopSteps } from './loop_steps.mjs';
import { renamedFolderSteps } from './renamed_folder_steps.mjs';
import { nestedFolderSteps } from './nested_folder_steps.mjs';
import { startReleaseFeed, updateSteps } from './update_steps.mjs';
import { pageConversionSteps } from './page_conversion_steps.mjs';
import { syncStatusSteps } from './sync_status_steps.mjs';
import { signInSteps } from './sign_in_steps.mjs';
import { keyringAccountSteps } from './keyring_account_steps.mjs';
import { twoTabsSteps } from './two_tabs_steps.mjs';
import { syncConflictsSteps } from './sync_conflicts_steps.mjs';
import { sharingSteps } from './sharing_steps.mjs';
import { narrowWindowSteps } from './narrow_window_steps.mjs';
import { accountStatesSteps, bareAddressSteps, brokenAgentFileSteps, crashReportingSteps, downProgramSteps, goneFolderAgentsSteps, heldProgramSteps, noFolderAgentsSteps, panelShotsSteps, planFieldsSteps, tokenCopyAgentsSteps, unignoredTokenAgentsSteps } from './honest_page_steps.mjs';

const kSkip = 77;
const kChromium = '/usr/bin/chromium';
const kSqlite = '/usr/bin/sqlite3';
const kAppId = 'dev.kestrune.desktop';
const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../web');

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

const kestrune = option('--kestrune');
const artefacts = resolve(option('--artefacts') ?? 'browser-artefacts');
const serveDist = option('--serve-dist');
const part = option('--part');
const walks = (half) => part === undefined || part === half;

function skip(reason) {
  console.log(`SKIP: ${reason}`);
  process.exit(kSkip);
}

if (!kestrune || (part !== undefined && part !== 'first' && part !== 'second')) {
  console.error('usage: node page_test.mjs --kestrune <binary> --artefacts <folder> [--part first|second] [--serve-dist <folder>]');
  process.exit(2);
}
if (!existsSync(kChromium)) skip(`${kChromium} is missing (Debian package chromium)`);

let chromium;
try {
  ({ chromium } = createRequire(join(webDir, 'package.json'))('playwright-core'));
} catch {
  skip('playwright-core is not installed in web/node_modules (run npm ci in web/)');
}

let failures = 0;
let passes = 0;
function check(what, ok, detail = '') {
  if (ok) {
    passes += 1;
    console.log(`ok - ${what}`);
  } else {
    failures += 1;
    console.log(`not ok - ${what}${detail ? `: ${detail}` : ''}`);
  }
  return ok;
}

// Two frames drawn: what the page did on an event it has already handled is on the screen.
const drawn = (page) => page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));

// The page has settled once none of its reads and writes runs (its `data-busy`) and none starts
// while two frames are drawn: every answer has reached the views, and a read that one of them
// starts on an answer (a next page, a dependent read) would be running by then.
async function settled(page, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    await page.waitForFunction(() => document.documentElement.dataset.busy === '0', null, { timeout: Math.max(deadline - Date.now(), 1) });
    const quiet = await page.evaluate(() => new Promise((done) => {
      const root = document.documentElement;
      let changed = false;
      const watch = new MutationObserver(() => {
        changed = true;
      });
      watch.observe(root, { attributes: true, attributeFilter: ['data-busy'] });
      requestAnimationFrame(() => requestAnimationFrame(() => {
        watch.disconnect();
        done(!changed && root.dataset.busy === '0');
      }));
    }));
    if (quiet) return;
    if (Date.now() > deadline) throw new Error('timed out waiting for the page to settle');
  }
}

// A bounded wait for what the program or the page makes true: `probe` is asked again every 50 ms
// until it answers, and the wait fails at its deadline. It orders nothing: each probe reads the
// outcome itself.
async function until(what, probe, timeoutMs = 20_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((done) => setTimeout(done, 50));
  }
}

// A home of its own: HOME and the XDG folders under one temporary folder.
function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'kestrune-browser-'));
  const home = join(root, 'home');
  const runtime = join(root, 'runtime');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: runtime,
    PATH: '/usr/bin:/bin',
    KESTRUNE_LOG: 'info',
  };
  return { root, home, env };
}

// Runs SQL on the running program's main database, as another writer would; its output.
function sql(home, statements) {
  const db = join(home.env.XDG_DATA_HOME, kAppId, '.kestrune', 'kestrune.db');
  const run = spawnSync(kSqlite, ['-bail', '-cmd', '.timeout 5000', db, statements], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`${kSqlite} ${db}: ${run.error ?? run.stderr}`);
  return run.stdout.trim();
}

// A project with one enforceable constraint out of two, and two pending proposals for it: ep1
// would make the other constraint enforceable; ep2 is rejected through the API behind the page.
const kEnforcementSeed = `
INSERT INTO project (id, name, goal_statement, constraints)
  VALUES ('demo-project', 'Demo', 'goal', '["No network calls", {"constraint":"x","pattern":"axios"}]');
INSERT INTO enforcement_proposal (id, project_id, target_kind, target_ref, payload, reason, source, created_at, item_text)
  VALUES ('ep1', 'demo-project', 'constraint', 'constraints[0]', '{"pattern":"fetch"}', 'HTTP clients', 'quorbcoder',
          '2025-01-02T00:00:00.000Z', 'No network calls'),
         ('ep2', 'demo-project', 'constraint', 'constraints[0]', '{"pattern":"got"}', '', 'import',
          '2025-01-01T00:00:00.000Z', '');
`;

// The selected project's history in the Projects panel's detail area: a paged timeline of its planning events
// and full drift scans, newest first. 30 events (more than one page) and one scan newer than all.
async function projectHistorySteps(page, home, projectId) {
  const versionDb = join(home.env.XDG_DATA_HOME, kAppId, '.kestrune', 'kestrune.version.db');
  const seeded = spawnSync(kSqlite, ['-bail', '-cmd', '.timeout 5000', versionDb, `
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30)
    INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, field_changed, actor)
      SELECT printf('2026-01-01T00:00:%02d.000Z', i), 'project', '${projectId}', 'update', 'name', 'user' FROM n;`], { encoding: 'utf8' });
  if (seeded.status !== 0) throw new Error(`${kSqlite} ${versionDb}: ${seeded.error ?? seeded.stderr}`);
  sql(home, `INSERT INTO drift_report (id, project_id, generated_at, trigger_kind, entries, diagnostics, coverage)
    VALUES ('history-scan', '${projectId}', '2026-02-01T12:00:00+02:00', 'full_scan',
            '[{"kind":"scope","severity":"high","summary":"outside the plan","evidence":[],"spec_ref":null}]', '[]', '{}');`);

  await page.click('nav button[data-panel="projects"]');
  await page.waitForSelector('main[data-panel="projects"] .project-history', { timeout: 10_000 });
  const entries = () => page.locator('.project-history .history-entry').count();
  const firstPage = await until('the first page of the history', async () => ((await entries()) >= 25 ? entries() : null), 15_000).catch(() => 0);
  check('the history shows its first page of 25 entries', firstPage === 25, String(firstPage));
  const first = await page.getAttribute('.project-history .history-entry >> nth=0', 'data-kind').catch(() => null);
  check('the newest entry, the drift scan, leads the timeline', first === 'drift_scan', String(first));
  await page.screenshot({ path: join(artefacts, 'browser-project-history.png') });
  await page.click('.project-history button:has-text("Show older")');
  const all = await until('the older entries', async () => ((await entries()) === 31 ? 31 : null), 15_000).catch(() => entries());
  check('"Show older" follows the cursor to the rest of the history', all === 31, String(all));
  check('the last page offers nothing older', (await page.$('.project-history button:has-text("Show older")')) === null);
  await page.screenshot({ path: join(artefacts, 'browser-project-history-older.png') });
}

// The manifest names the port as soon as the program listens, before its databases are open:
// unless told otherwise, the start is awaited too (boot's answer), as the steps then use them.
async function startProgram(home, { booted = true } = {}) {
  const out = openSync(join(home.root, 'stdout.txt'), 'w');
  const err = openSync(join(home.root, 'stderr.txt'), 'w');
  // A session of its own: a step holds the program stopped, and a stopped member of the runner's
  // process group is sent SIGHUP by the kernel when that group loses its last parent outside it.
  const child = spawn(kestrune, ['--headless'], { env: home.env, stdio: ['ignore', out, err], detached: true });
  let exited = null;
  const ended = new Promise((done) => {
    child.on('exit', (code, signal) => {
      exited = { code, signal };
      done();
    });
  });
  const manifest = join(home.home, '.kestrune', 'manifest.json');
  const port = await until('the manifest', () => {
    if (exited) throw new Error(`kestrune exited early (${JSON.stringify(exited)}): ${readFileSync(join(home.root, 'stderr.txt'), 'utf8')}`);
    try {
      const app = JSON.parse(readFileSync(manifest, 'utf8')).app;
      return app?.pid === child.pid && app.port ? app.port : null;
    } catch {
      return null;
    }
  });
  const secret = readFileSync(join(home.home, '.kestrune', 'ipc.token'), 'utf8').trim();
  if (booted) {
    const answer = await fetch(`http://127.0.0.1:${port}/ipc/wait_for_boot`, { method: 'POST', headers: { 'X-Kestrune-Ipc': secret } });
    if (!answer.ok) throw new Error(`kestrune did not finish its start: ${answer.status} ${await answer.text()}`);
  }
  const stop = async () => {
    if (exited) return;
    child.kill('SIGTERM');
    const overdue = setTimeout(() => child.kill('SIGKILL'), 5_000);
    await ended;
    clearTimeout(overdue);
  };
  return { port, secret, stop, child };
}

// The local API as the page calls it, with the page's own credentials.
async function pageApi(program, method, path, body) {
  const ipc = (command) =>
    fetch(`http://127.0.0.1:${program.port}/ipc/${command}`, { method: 'POST', headers: { 'X-Kestrune-Ipc': program.secret } }).then((r) => r.json());
  const headers = {
    'Content-Type': 'application/json',
    'X-Kestrune-Local-Token': await ipc('get_local_api_token'),
    'X-Kestrune-UI-Capability': await ipc('get_ui_capability'),
  };
  return fetch(`http://127.0.0.1:${program.port}${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) });
}

async function servesPage(port) {
  try {
    const response = await fetch(`http://127.0.0.1:${port}/`);
    const type = response.headers.get('content-type') ?? '';
    return response.ok && type.startsWith('text/html') && (await response.text()).includes('id="root"');
  } catch {
    return false;
  }
}

const kTypes = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml', '.json': 'application/json' };

// Serves the built page and forwards the program's routes; the API base is this proxy's address,
// so the page stays on one origin as it does when the program serves it.
function startProxy(dist, programPort) {
  const server = createServer((req, res) => {
    const path = new URL(req.url, 'http://x').pathname;
    if (path.startsWith('/ipc/') || path.startsWith('/api/')) {
      const upstream = httpRequest(
        {
          host: '127.0.0.1',
          port: programPort,
          path: req.url,
          method: req.method,
          // The program answers its own page only: this proxy stands in for it, so the page's origin
          // is the proxy's and becomes the program's on the way.
          headers: {
            ...req.headers,
            host: `127.0.0.1:${programPort}`,
            ...(req.headers.origin === `http://127.0.0.1:${server.address().port}` ? { origin: `http://127.0.0.1:${programPort}` } : {}),
          },
        },
        (answer) => {
          if (path === '/ipc/get_api_base' && answer.statusCode === 200) {
            answer.resume();
            res.writeHead(200, { 'content-type': 'application/json' });
            res.end(JSON.stringify(`http://127.0.0.1:${server.address().port}`));
            return;
          }
          res.writeHead(answer.statusCode, answer.headers);
          answer.pipe(res);
        },
      );
      upstream.on('error', () => res.destroy());
      req.pipe(upstream);
      return;
    }
    const file = normalize(join(dist, path));
    const target = file.startsWith(dist) && existsSync(file) && extname(file) ? file : join(dist, 'index.html');
    res.writeHead(200, { 'content-type': kTypes[extname(target)] ?? 'application/octet-stream' });
    res.end(readFileSync(target));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done(server)));
}

// The Projects panel: create (a taken name is refused in words), rename, the MCP token shown on
// demand and rotated (the old one stops opening the MCP routes), deletion after a confirmation.
async function projectsSteps(page, program) {
  await page.click('nav button[data-panel="projects"]');
  await page.waitForSelector('main[data-panel="projects"] h1:has-text("Projects")');
  await page.fill('input[aria-label="Project name"]', 'browser-projects');
  await page.fill('input[aria-label="Project goal"]', 'try the projects panel');
  await page.click('button:has-text("Create project")');
  const listed = await page.waitForSelector('.projects-list [data-project-name="browser-projects"]', { timeout: 10_000 }).catch(() => null);
  check('a project created in the Projects panel is listed', listed !== null);
  const reach = await page.getAttribute('.projects-list [data-project-name="browser-projects"] .projects-reach', 'data-reach').catch(() => null);
  check('the new project is listed with its folder reach', reach === 'orphan', String(reach));

  await page.fill('input[aria-label="Project name"]', 'browser-projects');
  await page.click('button:has-text("Create project")');
  const refused = await page.waitForSelector('.projects-create-error', { timeout: 10_000 }).then((e) => e.textContent()).catch(() => null);
  check('a taken name is refused in words', refused?.includes('project name already in use: browser-projects') ?? false, String(refused));

  await page.waitForSelector('.projects-detail');
  await page.fill('.projects-fields input[aria-label="Name"]', 'browser-projects-renamed');
  await page.fill('.projects-fields textarea[aria-label="Description"]', 'renamed from the page');
  await page.click('.projects-fields button:has-text("Save")');
  const renamed = await page.waitForSelector('.projects-list [data-project-name="browser-projects-renamed"]', { timeout: 10_000 }).catch(() => null);
  check('renaming in the panel renames the project', renamed !== null);
  const id = await page.getAttribute('.projects-detail', 'data-project-id');

  check('the MCP token is hidden until asked for', (await page.$('.projects-token-value')) === null);
  await page.click('.projects-token button:has-text("Show token")');
  const shown = (await page.waitForSelector('.projects-token-value').then((e) => e.textContent())) ?? '';
  check('the MCP token is shown on demand', /^[0-9a-f]{64}$/.test(shown), shown.length ? `${shown.length} chars` : 'none');
  await page.click('.projects-token button:has-text("Rotate token")');
  const rotated = await until('a new token', async () => {
    const text = await page.textContent('.projects-token-value').catch(() => null);
    return text && text !== shown ? text : null;
  }, 10_000).catch(() => null);
  check('rotating shows a new token', rotated !== null && /^[0-9a-f]{64}$/.test(rotated));
  const withOld = await fetch(`http://127.0.0.1:${program.port}/api/v1/mcp/project`, { headers: { 'X-Kestrune-Project-Token': shown } });
  const withNew = await fetch(`http://127.0.0.1:${program.port}/api/v1/mcp/project`, { headers: { 'X-Kestrune-Project-Token': rotated ?? '' } });
  check('after rotation only the new token opens the MCP routes', withOld.status === 401 && withNew.status === 200, `${withOld.status} / ${withNew.status}`);
  await page.screenshot({ path: join(artefacts, 'browser-projects.png') });

  await page.click('.projects-detail button:has-text("Delete project…")');
  await page.waitForSelector('.projects-delete-confirm');
  check('deleting asks for a confirmation first', (await pageApi(program, 'GET', `/api/v1/internal/project/${id}`)).status === 200);
  await page.click('.projects-delete-confirm button:has-text("Delete for good")');
  await until('the project to leave the list', async () => (await page.$('.projects-list [data-project-name="browser-projects-renamed"]')) === null, 10_000).catch(() => null);
  check('a confirmed deletion removes the project', (await pageApi(program, 'GET', `/api/v1/internal/project/${id}`)).status === 404);
}

// A project's settings and related projects in the Projects panel's detail area: the judgement
// values (fixed on a locked build, else a range refusal beside its field), new agent-artifact paths
// with the number of pending changes they removed, and related projects added and removed with
// every refusal in words.
async function projectSettingsSteps(page, program, home) {
  const folder = join(home.root, 'settings-folder');
  mkdirSync(folder, { recursive: true });
  sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('settings-project', 'Settings project', 'g'),
      ('rel-folder', 'Folder project', 'g'), ('rel-bare', 'Bare project', 'g');
    INSERT INTO repo_connection (project_id, path) VALUES ('settings-project', '${folder}'), ('rel-folder', '${folder}');
    INSERT INTO change_event (project_id, source, change_type, file_path) VALUES
      ('settings-project', 'file_watch', 'file_add', 'gen/a.ts'), ('settings-project', 'file_watch', 'file_add', 'gen/b.ts'),
      ('settings-project', 'file_watch', 'file_add', 'src/c.ts');`);
  // The page keeps the lists it has read: load it afresh to see the rows added behind its back.
  await page.reload();
  await page.click('nav button[data-panel="projects"]');
  await page.waitForSelector('main[data-panel="projects"] h1:has-text("Projects")');
  await page.click('.projects-list [data-project-name="Settings project"]', { timeout: 10_000 });
  await page.waitForSelector('.projects-detail[data-project-id="settings-project"] form[aria-label="Project settings"]', { timeout: 10_000 });
  const form = page.locator('form[aria-label="Project settings"]');

  const view = await (await pageApi(program, 'GET', '/api/v1/internal/projects/settings-project/settings')).json();
  if (view.zerk_policy_locked) {
    check('a locked build offers no box for the judgement values it fixes', (await form.locator('#project-cost-ratio').count()) === 0);
  } else {
    await form.locator('#project-cost-ratio').fill('10.5');
    await form.getByRole('button', { name: 'Save settings' }).click();
    const rangeError = await page.waitForSelector('#project-cost-ratio-error', { timeout: 5_000 }).then((e) => e.textContent()).catch(() => null);
    check('an out-of-range cost ratio is refused beside its field', rangeError === 'zerk_cost_ratio must be between 1.0 and 10.0', String(rangeError));
    await form.locator('#project-cost-ratio').fill(String(view.zerk_cost_ratio));
  }

  await form.locator('#project-artifact-paths').fill('gen/');
  await form.getByLabel('Show notices when a receipt needs a look').uncheck();
  await form.getByRole('button', { name: 'Save settings' }).click();
  const saved = await page.waitForSelector('.project-settings-saved', { timeout: 10_000 }).then((e) => e.textContent()).catch(() => null);
  check('saving new agent-artifact paths says how many pending changes they removed', saved?.includes('2 pending changes were') ?? false, String(saved));
  check('the pending changes under the new path are gone, the others stay',
    sql(home, "SELECT group_concat(file_path) FROM change_event WHERE project_id = 'settings-project'") === 'src/c.ts');
  check('the notices switch is stored', sql(home, "SELECT zerk_notify FROM project WHERE id = 'settings-project'") === '0');
  await page.screenshot({ path: join(artefacts, 'browser-project-settings.png') });

  const related = page.locator('.projects-detail .related-projects');
  const addRelated = async (id) => {
    await related.locator('#related-project-choice').fill(id);
    await related.getByRole('button', { name: 'Add', exact: true }).click();
  };
  const refusal = () => page.waitForSelector('.related-refusal', { timeout: 10_000 }).then((e) => e.textContent()).catch(() => null);
  await addRelated('rel-bare');
  const noFolder = await refusal();
  check('a related project without a folder is refused by name', noFolder?.includes('Connect a repository to Bare project first') ?? false, String(noFolder));
  await addRelated('rel-folder');
  const linked = await page.waitForSelector('ul[aria-label="Related projects"] .record-title:has-text("Folder project")', { timeout: 10_000 }).catch(() => null);
  check('an added related project is listed with its folder', linked !== null);
  check('the refusal is gone once a link is made', (await page.$('.related-refusal')) === null);
  await addRelated('rel-folder');
  const duplicate = await refusal();
  check('a duplicate link is refused in words', duplicate === 'That project is already a related project.', String(duplicate));
  await page.screenshot({ path: join(artefacts, 'browser-related-projects.png') });
  await related.getByRole('button', { name: 'Remove Folder project' }).click();
  const emptied = await page.waitForSelector('.related-projects :text("No related projects")', { timeout: 10_000 }).catch(() => null);
  check('a removed related project leaves the list', emptied !== null);
  check('removing deletes the link', sql(home, "SELECT COUNT(*) FROM related_project WHERE project_id = 'settings-project'") === '0');
}

// The Board: a phase's tasks added, opened and edited, moved and deleted in the page; a status
// change from a card reaches the program and marks the active ticket. The phase is seeded in the
// database; phases are listed by their own route, and the active ticket by its own (both are
// checked only once the program serves them).
async function boardSteps(page, home, program) {
  sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('board-project', 'Board project', 'goal');
             INSERT INTO phase (id, project_id, name, phase_order) VALUES ('board-phase', 'board-project', 'Parser', 1);`);
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', 'board-project');
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector('.project-name[data-project-id="board-project"]');
  await page.locator('main h1').click();
  await page.keyboard.press('Control+4');
  await page.waitForSelector('main[data-panel="task-manager"] h1:has-text("Board")');
  check('the switcher names the panel Board', (await page.textContent('nav button[data-panel="task-manager"]'))?.includes('Board') ?? false);
  const phasesServed = (await pageApi(program, 'GET', '/api/v1/internal/project/board-project/phases')).status === 200;
  if (!phasesServed) {
    check('without the phase list the board says where phases will appear', await page.isVisible('text=The plan\'s phases will appear here.'));
    return;
  }
  const phase = page.locator('section[aria-label="Phase Parser"]');
  await phase.waitFor({ timeout: 10_000 });
  for (const name of ['Write the parser', 'Test the parser']) {
    await phase.getByLabel('New task name').fill(name);
    await phase.getByRole('button', { name: 'Add' }).click();
    await phase.locator('.task-card .record-title', { hasText: name }).waitFor({ timeout: 10_000 });
  }
  const names = () => phase.locator('.task-card .record-title').allTextContents();
  check('added tasks are listed in their order', JSON.stringify(await names()) === JSON.stringify(['Write the parser', 'Test the parser']), String(await names()));

  await phase.getByRole('button', { name: 'Move Test the parser up' }).click();
  const moved = await until('the moved task to lead', async () => (await names())[0] === 'Test the parser', 10_000).then(() => true, () => false);
  check('moving a task up reorders the phase', moved, String(await names()));

  const write = phase.locator('.task-card', { hasText: 'Write the parser' });
  await write.locator('button.task-open').click();
  const detail = page.locator('section[aria-label="Task Write the parser"]');
  await detail.getByLabel('Spec').fill('Read the grammar file.');
  await detail.getByLabel('Acceptance criteria').fill('Parses every sample.');
  await detail.getByLabel('Constraints (one per line)').fill('No new dependencies\nKeep it small');
  await detail.getByRole('button', { name: 'Save task' }).click();
  const stored = await until('the edited task to be stored', () => {
    const row = sql(home, "SELECT spec || '|' || constraints FROM task WHERE name = 'Write the parser'");
    return row === 'Read the grammar file.|["No new dependencies","Keep it small"]' ? row : null;
  }, 10_000).then(() => true, () => false);
  check('the task detail saves spec, criteria and constraints', stored);
  check('the task detail has the comments slot', (await detail.locator('[data-slot="task-comments"]').count()) === 1);
  await page.screenshot({ path: join(artefacts, 'browser-board-detail.png') });

  await write.getByLabel('Status of Write the parser').selectOption('in_progress');
  const started = await until('the task to be started', () =>
    sql(home, "SELECT COUNT(*) FROM project p JOIN task t ON t.id = p.active_task_id WHERE p.id = 'board-project' AND t.name = 'Write the parser'") === '1', 10_000)
    .then(() => true, () => false);
  check('a status change from the card makes the task the active ticket', started);
  if ((await pageApi(program, 'GET', '/api/v1/internal/projects/board-project/active-ticket')).status === 200) {
    const marked = await write.locator('.active-chip').waitFor({ timeout: 10_000 }).then(() => true, () => false);
    check('the active ticket is marked on its card', marked);
  }
  await page.screenshot({ path: join(artefacts, 'browser-board.png') });

  page.once('dialog', (dialog) => void dialog.accept());
  await detail.getByRole('button', { name: 'Delete task' }).click();
  const gone = await until('the deleted task to leave the board', async () => !(await names()).includes('Write the parser'), 10_000).then(() => true, () => false);
  check('a deleted task leaves the board', gone, String(await names()));
}

// The Decisions view (log one, edit what it forbids) and the Vocabulary view (the built-in words,
// a project's own word, switching one off, and the confirmed reset to defaults) of a project.
async function decisionsAndVocabularySteps(page, home) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', 'demo-project');
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector('.project-name[data-project-id="demo-project"]');
  await page.locator('main h1').click();
  await page.keyboard.press('Control+5');
  await page.waitForSelector('main[data-panel="logs"] h1');
  await page.click('main [role="tab"]:has-text("Decisions")');

  await page.fill('#decision-text', 'Use SQLite for storage');
  await page.fill('#decision-rationale', 'One file, no server');
  await page.click('button:has-text("Log decision")');
  const logged = await page.waitForSelector('li.decision-record:has-text("Use SQLite for storage")', { timeout: 10_000 }).catch(() => null);
  check('a decision logged in the page is listed', logged !== null);
  check('the page logs the decision as the user\'s', sql(home, "SELECT made_by FROM decision_log WHERE decision = 'Use SQLite for storage'") === 'user');

  await page.click('li.decision-record:has-text("Use SQLite for storage") button:has-text("Edit forbids")');
  await page.fill('li.decision-record textarea', 'orm\n  mongodb  \n');
  await page.click('button:has-text("Save forbids")');
  const forbids = await page.waitForSelector('.decision-forbids:has-text("Forbids: orm, mongodb")', { timeout: 10_000 }).catch(() => null);
  check('editing forbids shows the new list', forbids !== null);
  check('forbids is stored as a JSON array of strings',
    sql(home, "SELECT forbids FROM decision_log WHERE decision = 'Use SQLite for storage'") === '["orm","mongodb"]');
  await page.screenshot({ path: join(artefacts, 'browser-decisions.png') });

  await page.click('main [role="tab"]:has-text("Vocabulary")');
  await page.waitForSelector('table[aria-label="Vocabulary"]', { timeout: 10_000 });
  await page.fill('#taxonomy-filter', 'security');
  const rows = () => page.locator('table[aria-label="Vocabulary"] tbody tr').count();
  const builtIn = await until('the security words', async () => (await rows()) === 31, 10_000).then(() => true, () => false);
  check('the Vocabulary view lists the 31 built-in security words', builtIn, String(await rows()));

  await page.fill('#taxonomy-canonical', 'authentication');
  await page.fill('#taxonomy-synonym', 'passkey');
  await page.fill('#taxonomy-domain', 'security');
  await page.click('button:has-text("Add word")');
  const added = await until('the added word', async () => (await rows()) === 32, 10_000).then(() => true, () => false);
  check('a project word joins the list', added && sql(home, "SELECT project_id FROM taxonomy_entry WHERE synonym = 'passkey'") === 'demo-project');

  // A controlled box: it follows the stored value once the change is saved.
  await page.click('input[aria-label="Use login for authentication"]');
  const off = await until('login switched off', () => sql(home, "SELECT active FROM taxonomy_entry WHERE synonym = 'login' AND project_id IS NULL") === '0', 10_000)
    .then(() => true, () => false);
  check('switching a built-in word off is stored', off);

  await page.click('button:has-text("Reset to defaults")');
  check('the reset asks for a confirmation first', await page.isVisible('button:has-text("Confirm reset")'));
  await page.click('button:has-text("Confirm reset")');
  const restored = await until('login back in use', () => sql(home, "SELECT active FROM taxonomy_entry WHERE synonym = 'login' AND project_id IS NULL") === '1', 10_000)
    .then(() => true, () => false);
  check('reset to defaults puts the built-in words back', restored);
  check('the project word survives the reset', sql(home, "SELECT count(*) FROM taxonomy_entry WHERE synonym = 'passkey'") === '1');
  await page.screenshot({ path: join(artefacts, 'browser-vocabulary.png') });
}

// The agents' side of the board: an agent's comment (through the MCP set, with its session) and
// the developer's own are told apart in the task detail; the developer's is recorded as human.
async function intentsSteps(page, home, program) {
  // The board lists tasks only under the phases it is served.
  if ((await pageApi(program, 'GET', '/api/v1/internal/project/board-project/phases')).status !== 200) return;
  sql(home, "UPDATE project SET mcp_token = 'intents-token-0123456789' WHERE id = 'board-project'");
  const taskId = sql(home, "SELECT id FROM task WHERE name = 'Test the parser'");
  if (!taskId) {
    check('the board left a task for the comment steps', false);
    return;
  }
  const agentComment = await fetch(`http://127.0.0.1:${program.port}/api/v1/mcp/task/${taskId}/comments`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', 'X-Kestrune-Project-Token': 'intents-token-0123456789', 'X-Kestrune-Actor': 'user:me' },
    body: JSON.stringify({ body: 'Parser tests written.', agent_session_hint: 'session-7' }),
  });
  check('an agent comment through MCP is created', agentComment.status === 201, String(agentComment.status));
  const phase = page.locator('section[aria-label="Phase Parser"]');
  const card = phase.locator('.task-card', { hasText: 'Test the parser' });
  await card.locator('button.task-open').click();
  const detail = page.locator('section[aria-label="Task Test the parser"]');
  const comments = detail.locator('section[aria-label="Comments"]');
  const agentShown = await comments.locator('[data-author-kind="agent"]', { hasText: 'Parser tests written.' }).waitFor({ timeout: 10_000 }).then(() => true, () => false);
  check('the agent comment is shown as an agent\'s, with its session', agentShown && ((await comments.locator('[data-author-kind="agent"]').textContent()) ?? '').includes('session-7'));
  await comments.getByLabel('Comment', { exact: true }).fill('Please cover empty input.');
  await comments.getByRole('button', { name: 'Comment', exact: true }).click();
  const humanShown = await comments.locator('[data-author-kind="human"]', { hasText: 'Please cover empty input.' }).waitFor({ timeout: 10_000 }).then(() => true, () => false);
  check('the developer comment is shown as a human one', humanShown);
  check('the developer comment is stored as human', sql(home, `SELECT author_kind FROM task_comment WHERE body = 'Please cover empty input.'`) === 'human');
  check('the MCP comment stays an agent one despite the actor header', sql(home, `SELECT author_kind FROM task_comment WHERE body = 'Parser tests written.'`) === 'agent');
  await page.screenshot({ path: join(artefacts, 'browser-task-comments.png') });
}

// The task detail's receipts: none at first; "Rebuild receipt" has the program build one now, shown
// with its proposal, its files and facts and the text report the program filed for it; a second
// rebuild with nothing new adds no version.
async function receiptSteps(page, home, program) {
  if ((await pageApi(program, 'GET', '/api/v1/internal/project/board-project/phases')).status !== 200) return;
  const phase = page.locator('section[aria-label="Phase Parser"]');
  const card = phase.locator('.task-card', { hasText: 'Test the parser' });
  const detail = page.locator('section[aria-label="Task Test the parser"]');
  if (!(await detail.isVisible())) await card.locator('button.task-open').click();
  const receipts = detail.locator('section[aria-label="Receipts"]');
  const none = await receipts.locator('text=No receipt yet').waitFor({ timeout: 10_000 }).then(() => true, () => false);
  check('a task without a receipt says so', none);

  await receipts.getByRole('button', { name: 'Rebuild receipt' }).click();
  const version = receipts.locator('li.receipt-version');
  const shown = await version.first().waitFor({ timeout: 30_000 }).then(() => true, () => false);
  check('a rebuilt receipt is listed in the task detail', shown);
  const stored = sql(home, "SELECT r.trigger || '|' || r.proposal FROM ticket_receipt r JOIN task t ON t.id = r.task_id WHERE t.name = 'Test the parser'");
  check('the receipt is stored as a manual build of the task', stored === 'manual|unattributed', stored);
  check('the version shows its proposal', ((await version.first().locator('.receipt-proposal').textContent()) ?? '') === 'Unattributed');
  for (const heading of ['Explained files', 'Unexplained files', 'Facts']) {
    check(`the version shows its ${heading.toLowerCase()}`, (await version.first().getByRole('heading', { name: heading, exact: true }).count()) === 1);
  }
  const answer = version.first().locator('dl[aria-label="Text report"] [data-field="answer"] .receipt-report-answer');
  const reportShown = await answer.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  const storedAnswer = sql(home, "SELECT p.answer FROM task_report p JOIN ticket_receipt r ON r.task_report_id = p.id");
  check('the version shows the text report filed for it', reportShown && (await answer.getAttribute('data-answer')) === storedAnswer, storedAnswer);
  // An unattributed receipt's report answers NO: the view says what that means, not the bare word.
  const answerWords = reportShown ? ((await answer.textContent()) ?? '') : '';
  check('the report\'s answer is said in words', storedAnswer === 'NO' && answerWords === 'No: the work does not do what the task asks', answerWords);
  const premises = (await version.first().locator('[data-field="premises"] pre').textContent()) ?? '';
  check('the text report is the receipt\'s own', premises.length > 0 && sql(home, "SELECT COUNT(*) FROM task_report WHERE agent_session_hint = 'kestrune-receipt'") === '1');

  // The second rebuild is held until the page is seen to count it as running; once released, the
  // page settles with its receipts read again.
  let releaseRebuild;
  const rebuildHeld = new Promise((done) => {
    releaseRebuild = done;
  });
  let rebuildAsked;
  const asked = new Promise((done) => {
    rebuildAsked = done;
  });
  const isRebuild = (url) => /^\/api\/v1\/internal\/tasks\/[^/]+\/receipt$/.test(new URL(url).pathname);
  await page.route(isRebuild, async (route) => {
    if (route.request().method() === 'POST') {
      rebuildAsked();
      await rebuildHeld;
    }
    await route.continue();
  });
  await receipts.getByRole('button', { name: 'Rebuild receipt' }).click();
  await asked;
  const busy = await page.evaluate(() => document.documentElement.dataset.busy);
  check('the page counts a rebuild it waits on as running', Number(busy) > 0, String(busy));
  releaseRebuild();
  await receipts.getByRole('button', { name: 'Rebuild receipt' }).waitFor({ timeout: 30_000 });
  await settled(page);
  await page.unroute(isRebuild);
  check('a rebuild with nothing new adds no version', (await version.count()) === 1 && sql(home, 'SELECT COUNT(*) FROM ticket_receipt') === '1');
  await page.screenshot({ path: join(artefacts, 'browser-task-receipts.png') });
}

async function run() {
  mkdirSync(artefacts, { recursive: true });
  const home = makeHome();
  const feed = await startReleaseFeed(home.root);
  Object.assign(home.env, feed.env);
  let program = await startProgram(home);
  let browser = null;
  let proxy = null;
  let page = null;
  try {
    let origin = `http://127.0.0.1:${program.port}`;
    if (serveDist) {
      proxy = await startProxy(resolve(serveDist), program.port);
      origin = `http://127.0.0.1:${proxy.address().port}`;
    } else if (!(await servesPage(program.port))) {
      return 'this kestrune does not serve the web page at / (no embedded page in this build)';
    }

    browser = await chromium.launch({ executablePath: kChromium, headless: true, args: ['--no-sandbox'] });
    page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
    const pageErrors = [];
    page.on('pageerror', (error) => pageErrors.push(error.message));

    const apiRequests = [];
    page.on('request', (request) => {
      if (request.url().includes('/api/v1/internal/')) apiRequests.push(request);
    });
    // Each refused sync-status read is a 404 in the console: the page asks only for shared projects.
    const unsharedStatusReads = [];
    page.on('response', (response) => {
      if (response.url().includes('/api/v1/internal/sync/status/') && response.status() === 404) unsharedStatusReads.push(response.url());
    });

    if (walks('first')) {
      // Hold boot's answer back for a moment to see the page wait for it.
      let releaseBoot;
      const bootHeld = new Promise((done) => {
        releaseBoot = done;
      });
      let bootAsked;
      const asked = new Promise((done) => {
        bootAsked = done;
      });
      await page.route('**/ipc/wait_for_boot', async (route) => {
        bootAsked();
        await bootHeld;
        await route.continue();
      });

      await page.goto(`${origin}/#ipc=${program.secret}`);
      await page.waitForSelector('#boot-splash');
      // The page waits on boot's answer and has drawn since it asked: what it shows before the
      // answer is on the screen.
      await asked;
      await drawn(page);
      check('the page shows its splash while boot has not answered', await page.isVisible('#boot-splash'));
      check('nothing of the application renders before boot', (await page.$('.app')) === null);
      check('the bridge secret leaves the address bar', !page.url().includes(program.secret), page.url());
      await page.screenshot({ path: join(artefacts, 'browser-boot-wait.png') });
      releaseBoot();
    } else {
      await page.goto(`${origin}/#ipc=${program.secret}`);
    }

    await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 20_000 });
    await page.waitForSelector('text=Ready');
    sql(home, kEnforcementSeed);
    await until('the health answer', async () => (await page.textContent('main'))?.includes('ok'));
    check('the dashboard renders after boot', await page.isVisible('h1:has-text("Dashboard")'));
    const token = readFileSync(join(home.home, '.kestrune', 'local-api.token'), 'utf8').trim();

    if (walks('first')) {
      await page.screenshot({ path: join(artefacts, 'browser-dashboard.png') });
      await bareAddressSteps(browser, origin, program.secret, { check, artefact: (name) => join(artefacts, name) });
      await heldProgramSteps(page, program, { check, artefact: (name) => join(artefacts, name) });
      await pageConversionSteps(browser, { makeHome, startProgram, sqlite: kSqlite, check, until, artefact: (name) => join(artefacts, name) });
      await crashReportingSteps(page, { check });
      await accountStatesSteps(browser, origin, program, { check, artefact: (name) => join(artefacts, name) });

      const first = await until('an internal API request', () => apiRequests[0]);
      const headers = await first.allHeaders();
      check('the first internal API request carries X-Kestrune-Local-Token', Boolean(headers['x-kestrune-local-token']));
      check('the first internal API request carries X-Kestrune-UI-Capability', Boolean(headers['x-kestrune-ui-capability']));
      check('the first internal API request carries X-Kestrune-Actor: user', headers['x-kestrune-actor'] === 'user', headers['x-kestrune-actor']);
      check('the local token is the program\'s', headers['x-kestrune-local-token'] === token);

      const shortcuts = [
        { keys: 'Control+3', panel: 'phase-planner' },
        { keys: 'Control+7', panel: 'topology' },
        { keys: 'Control+5', panel: 'logs', tab: 'Decisions' },
        { keys: 'Control+2', panel: 'spec-editor', tab: 'Spec' },
        { keys: 'Control+6', panel: 'spec-editor', tab: 'Agent map' },
        { keys: 'Control+4', panel: 'task-manager' },
        { keys: 'Control+p', panel: 'account-auth', tab: 'Projects' },
        { keys: 'Control+0', panel: 'account-auth', tab: 'Account' },
        { keys: 'Control+v', panel: 'vazaruzuva' },
        { keys: 'Control+Shift+V', panel: 'dashboard' },
        { keys: 'Control+Shift+V', panel: 'vazaruzuva' },
        { keys: 'Control+1', panel: 'dashboard' },
        { keys: 'Control+k', panel: 'search' },
      ];
      for (const step of shortcuts) {
        await page.keyboard.press(step.keys);
        const shown = await page
          .waitForSelector(`main[data-panel="${step.panel}"] h1`, { timeout: 5_000 })
          .then(() => true)
          .catch(() => false);
        let ok = shown;
        if (shown && step.tab) {
          ok = (await page.textContent(`main [role="tab"][aria-selected="true"]`))?.startsWith(step.tab) ?? false;
        }
        check(`${step.keys} shows ${step.panel}${step.tab ? ` (${step.tab})` : ''}`, ok);
        await page.screenshot({ path: join(artefacts, `browser-${step.panel}${step.tab ? `-${step.tab.toLowerCase().replace(/ /g, '-')}` : ''}.png`) });
      }

      // The search field has the focus now: shortcuts type into it instead of switching.
      await page.keyboard.press('Control+1');
      await drawn(page);
      check('a shortcut typed in a text field switches nothing', (await page.$('main[data-panel="search"]')) !== null);
      await page.locator('body').click({ position: { x: 600, y: 700 } });
      await page.keyboard.press('Control+1');
      check('the same shortcut works once the field has lost the focus', await page.waitForSelector('main[data-panel="dashboard"]').then(() => true, () => false));

      // Selecting a project activates it; one without a folder is told to link one, not refused.
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'demo-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="demo-project"]');
      // Chosen by its id, it is named as the project list names it.
      const barName = await until('the bar to name the project', async () => {
        const text = ((await page.textContent('.project-bar .project-name')) ?? '').trim();
        return text === 'Demo' ? text : null;
      }, 10_000).catch(async () => page.textContent('.project-bar .project-name'));
      check('a project chosen by its id is shown by its name in the bar', barName === 'Demo', String(barName));
      // demo-project has no folder: the bar says so in words and offers to link one, no error.
      const noFolder = await page.waitForSelector('.project-bar .chip[data-activation="No folder linked"]', { timeout: 10_000 }).catch(() => null);
      check('a selected project without a folder says so in the project bar', noFolder !== null);
      check('the bar offers to link its folder', (await page.locator('.project-bar button:has-text("Link folder…")').count()) === 1);
      check('the refusal is not shown as an error', (await page.$('.activation-error')) === null);
      check('the selection is remembered', (await page.evaluate(() => localStorage.getItem('kestrune_project_id'))) === 'demo-project');
      await page.screenshot({ path: join(artefacts, 'browser-project-selected.png') });
      await projectHistorySteps(page, home, 'demo-project');

      // The theme follows the stored preference.
      await page.locator('main h1').click();
      await page.keyboard.press('Control+0');
      await page.click('[role="radio"]:has-text("Dark")');
      await until('the dark theme', async () => (await page.evaluate(() => document.documentElement.dataset.theme)) === 'dark');
      const stored = await fetch(`http://127.0.0.1:${program.port}/ipc/get_theme_preference`, {
        method: 'POST',
        headers: { 'X-Kestrune-Ipc': program.secret },
      }).then((r) => r.json());
      check('choosing Dark stores the preference and themes the page', stored === 'dark', String(stored));
      await page.keyboard.press('Control+1');
      await page.waitForSelector('main[data-panel="dashboard"]');
      await page.screenshot({ path: join(artefacts, 'browser-dashboard-dark.png') });

      // The selected project's enforcement: the coverage counters, and its pending proposals settled
      // from the page or, behind its back, through the API (the page follows entities-changed).
      await page.click('main [role="tab"]:has-text("Enforcement")');
      const counter = (name) => page.textContent(`[data-counter="${name}"]`, { timeout: 10_000 });
      await page.waitForSelector('[data-counter="constraints_total"]', { timeout: 10_000 });
      check('the coverage shows the constraints counted', (await counter('constraints_total')) === '2' && (await counter('constraints_enforceable')) === '1',
        `${await counter('constraints_total')} / ${await counter('constraints_enforceable')}`);
      check('the coverage shows all ten counters', (await page.$$('[data-counter]')).length === 10);
      await page.waitForSelector('[data-proposal="ep1"]', { timeout: 10_000 });
      check('both pending proposals are listed', (await page.$$('[data-proposal]')).length === 2);
      await page.screenshot({ path: join(artefacts, 'browser-enforcement.png') });

      await page.click('[data-proposal="ep1"] button:has-text("Accept")');
      await until('the accepted proposal to leave the list', async () => (await page.$('[data-proposal="ep1"]')) === null, 10_000);
      await until('the coverage to count the new pattern', async () => (await counter('constraints_enforceable')) === '2', 10_000);
      check('accepting writes the pattern into the plan', sql(home, "SELECT constraints FROM project WHERE id = 'demo-project'") ===
        '[{"constraint":"No network calls","pattern":"fetch"},{"constraint":"x","pattern":"axios"}]');
      check('accepting records the operation', sql(home, "SELECT json_extract(payload, '$.name') FROM sync_op WHERE entity_id = 'ep1'") === 'accept_proposal');

      const capability = await fetch(`http://127.0.0.1:${program.port}/ipc/get_ui_capability`, {
        method: 'POST',
        headers: { 'X-Kestrune-Ipc': program.secret },
      }).then((r) => r.json());
      const rejected = await fetch(`http://127.0.0.1:${program.port}/api/v1/internal/enforcement/proposals/ep2/reject`, {
        method: 'POST',
        headers: { 'X-Kestrune-Local-Token': token, 'X-Kestrune-UI-Capability': capability, 'X-Kestrune-Actor': 'user' },
      });
      check('the API rejects the other proposal', rejected.status === 200 && (await rejected.json()).status === 'rejected');
      const followed = await until('the page to drop the rejected proposal', async () => (await page.$('[data-proposal="ep2"]')) === null, 10_000)
        .then(() => true, () => false);
      check('the page follows a settlement made elsewhere', followed);
      await page.waitForSelector('text=No pending proposals');
      await page.screenshot({ path: join(artefacts, 'browser-enforcement-settled.png') });

      // Hooks: a refused field is explained beside it, an added hook is listed, and a hook added
      // elsewhere appears through the program's change notice.
      sql(home, "INSERT INTO project (id, name, goal_statement) VALUES ('hooks-project', 'Hooks project', 'goal')");
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'hooks-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="hooks-project"]');
      await page.click('nav button[data-panel="hooks"]');
      await page.waitForSelector('main[data-panel="hooks"] h1:has-text("Hooks")');
      await page.waitForSelector('text=No hooks yet');
      const newHook = page.locator('form[aria-label="Add hook"]');
      await newHook.getByLabel('Command', { exact: true }).fill('npm run lint');
      await newHook.getByRole('button', { name: 'Add hook' }).click();
      const nameError = await page.waitForSelector('#new-hook-name-error', { timeout: 5_000 }).catch(() => null);
      check('a refused hook shows the program\'s message beside its field', (await nameError?.textContent()) === 'name must not be empty',
        String(await nameError?.textContent()));
      await newHook.getByLabel('Name', { exact: true }).fill('Lint on stop');
      await newHook.getByRole('button', { name: 'Add hook' }).click();
      const listed = await page.waitForSelector('ul[aria-label="Hooks"] .record-title:has-text("Lint on stop")', { timeout: 5_000 }).catch(() => null);
      check('a hook added through the panel is listed', listed !== null);
      check('the refusal is gone once the hook is saved', (await page.$('#new-hook-name-error')) === null);
      await page.screenshot({ path: join(artefacts, 'browser-hooks.png') });

      const added = await pageApi(program, 'POST', '/api/v1/internal/hook', {
        project_id: 'hooks-project',
        name: 'Format before tools',
        trigger_event: 'pre_tool_use',
        action: 'npm run format',
      });
      check('the API adds a hook beside the page', added.status === 201, String(added.status));
      const live = await page.waitForSelector('ul[aria-label="Hooks"] .record-title:has-text("Format before tools")', { timeout: 5_000 }).catch(() => null);
      check('the hook list follows a change made elsewhere', live !== null);

      const lint = page.locator('ul[aria-label="Hooks"] li', { hasText: 'Lint on stop' });
      await lint.getByRole('button', { name: 'Edit' }).click();
      const editForm = page.locator('form[aria-label="Save hook"]');
      await editForm.getByLabel('Name', { exact: true }).fill('Lint when a turn ends');
      await editForm.getByRole('button', { name: 'Save hook' }).click();
      const renamed = await page.waitForSelector('ul[aria-label="Hooks"] .record-title:has-text("Lint when a turn ends")', { timeout: 5_000 }).catch(() => null);
      check('an edited hook is listed under its new name', renamed !== null);
      const edited = page.locator('ul[aria-label="Hooks"] li', { hasText: 'Lint when a turn ends' });
      await edited.getByRole('button', { name: 'Delete', exact: true }).click();
      await edited.getByRole('button', { name: 'Confirm delete' }).click();
      const gone = await until('the deleted hook to leave the list', async () => (await page.locator('ul[aria-label="Hooks"] li', { hasText: 'Lint when a turn ends' }).count()) === 0, 5_000)
        .then(() => true, () => false);
      check('a deleted hook leaves the list', gone);

      await boardSteps(page, home, program);
      await intentsSteps(page, home, program);
      await receiptSteps(page, home, program);
      await judgementSteps(page, home, { sql, check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await verdictSteps(page, home, { sql, check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await claimsSteps(page, home, {
        sql, check, until, settled,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      await policySteps(page, home, { sql, check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await receiptsSteps(page, home, {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      await topologySteps(page, home, {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      await contextSteps(page, home, {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      const searchHelpers = {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      };
      const searched = await searchSteps(page, home, searchHelpers);
      await agentMapSteps(page, home, searchHelpers, searched);
      await importSteps(page, home, searchHelpers);
      await driftSteps(page, home, searchHelpers);
      await planFieldsSteps(page, home, searchHelpers);
      await historySteps(page, home, searchHelpers);
      await assistantSteps(page, home, searchHelpers, 'drift-project', { browser, makeHome, startProgram, startProxy, serveDist, artefacts });

      // Agents: the seven agents are listed, and a hook command targeted at Claude Code is written
      // into its settings only after its exact text was approved in the panel.
      const agentsRepo = join(home.root, 'agents-repo');
      mkdirSync(agentsRepo, { recursive: true });
      spawnSync('git', ['init', '-q', agentsRepo]);
      sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('agents-project', 'Agents project', 'goal');
        INSERT INTO repo_connection (project_id, path) VALUES ('agents-project', '${agentsRepo}');
        INSERT INTO hook (project_id, name, trigger_event, action, install_targets)
          VALUES ('agents-project', 'Done', 'stop', 'echo agents-done', '["claude-code"]');`);
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'agents-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="agents-project"]');
      await page.click('nav button[data-panel="agents"]');
      await page.waitForSelector('main[data-panel="agents"] h1:has-text("Agents")');
      const listedAgents = await until('the seven agents to be listed', async () => (await page.locator('ul[aria-label="Agents"] li').count()) === 7, 10_000)
        .then(() => true, () => false);
      check('the Agents panel lists the seven agents', listedAgents);
      const approval = page.locator('form[aria-label="Approve hooks for Claude Code"]');
      await approval.waitFor({ timeout: 10_000 });
      check('the hook command awaits approval with its exact text', (await approval.locator('code').textContent()) === 'echo agents-done');
      const installButton = approval.getByRole('button', { name: 'Install approved hooks' });
      check('nothing is installed before the command is approved', await installButton.isDisabled());
      const claudeSettings = join(agentsRepo, '.claude', 'settings.json');
      check('no agent file is written before approval', !existsSync(claudeSettings));
      await approval.getByRole('checkbox').check();
      await installButton.click();
      await page.waitForSelector('[data-hook-target="claude-code"]:has-text("every hook command is approved and installed")', { timeout: 10_000 });
      check('the approved command is in Claude Code\'s settings', existsSync(claudeSettings) && readFileSync(claudeSettings, 'utf8').includes('echo agents-done'));
      await page.screenshot({ path: join(artefacts, 'browser-agents.png') });

      // Agent reporting: a connected agent lists its files, says it has not reported yet, and shows
      // the time of its newest session once one of its hooks has reached the program.
      sql(home, "UPDATE project SET mcp_token = 'page-token' WHERE id = 'agents-project'");
      const connected = await pageApi(program, 'POST', '/api/v1/internal/agents/antigravity/install', { project_id: 'agents-project' });
      check('Antigravity connects through the API', connected.status === 200, `${connected.status} ${await connected.text()}`);
      const activated = await pageApi(program, 'POST', '/api/v1/internal/active-project/agents-project');
      check('the project becomes the active one', activated.status === 200, String(activated.status));
      const agentRow = page.locator('ul[aria-label="Agents"] li[data-agent="antigravity"]');
      const quiet = await agentRow.getByText('No hook call received yet').waitFor({ timeout: 15_000 }).then(() => true, () => false);
      check('a connected agent that never reported says so', quiet);
      const files = await agentRow.locator('ul.agent-files li').allTextContents();
      check('the connected agent lists its files', files.includes(join(agentsRepo, '.agents/mcp_config.json')) &&
        files.includes(join(agentsRepo, '.agents/hooks.json')), files.join(', '));
      const seenAt = '2026-01-02T03:04:05.000Z';
      sql(home, `INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen)
        VALUES ('conv-1', 'agents-project', 'antigravity', '${seenAt}', '${seenAt}');`);
      const reported = await agentRow.locator(`time[datetime="${seenAt}"]`).waitFor({ timeout: 15_000 }).then(() => true, () => false);
      check('the last hook call of the agent is shown', reported);
      const activityRow = page.locator(`table[aria-label="Last hook calls"] tr[data-agent="antigravity"] time[datetime="${seenAt}"]`);
      const listedActivity = await activityRow.waitFor({ timeout: 15_000 }).then(() => true, () => false);
      check('the Last activity card lists the agent\'s last hook call', listedActivity);
      const mcpLine = (await page.locator('[data-activity="mcp"]').textContent().catch(() => '')) ?? '';
      check('the Last activity card says no MCP client reported yet', mcpLine.includes('no client has reached the MCP server'), mcpLine);
      await page.screenshot({ path: join(artefacts, 'browser-agent-reporting.png') });
      await mcpStatusSteps(page, 'agents-project', 'page-token', {
        check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        ipc: (command, args) =>
          fetch(`http://127.0.0.1:${program.port}/ipc/${command}`, {
            method: 'POST',
            headers: { 'X-Kestrune-Ipc': program.secret },
            body: JSON.stringify(args ?? {}),
          }).then((r) => r.json()),
        port: program.port,
        mcpPort: Number(readFileSync(join(home.home, '.kestrune', 'mcp-http-port'), 'utf8').trim()),
      });
      await mcpRestartSteps(page, {
        check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        programPid: program.child.pid,
        mcpPort: Number(readFileSync(join(home.home, '.kestrune', 'mcp-http-port'), 'utf8').trim()),
      });
    }

    if (walks('second')) {
      // First, while no panel with styles of its own has been opened.
      await narrowWindowSteps(page, home, {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        hook: (projectId, payload) => fetch(`http://127.0.0.1:${program.port}/api/v1/internal/hook/tool-use`, {
          method: 'POST',
          headers: { 'X-Kestrune-Local-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ project_id: projectId, agent: 'claude', event: 'PostToolUse', payload }),
        }),
      });
      // Changes: newest first, who made each change under its short label, session, ticket and
      // commit; a page at a time; a change recorded meanwhile appears without a reload.
      sql(home, "INSERT INTO project (id, name, goal_statement) VALUES ('changes-project', 'Changes project', 'goal');"
        + "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, provenance_class) "
        + "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
        + "SELECT 'changes-project', printf('2026-01-01T00:%02d:00.000Z', i), 'file_watch', 'file_modify', printf('old/f%02d.txt', i), 'human_unknown' FROM n;"
        + "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, provenance_class, provenance_ref, session_id, matched_task_id, git_commit_hash) VALUES "
        + "('changes-project', '2026-01-02T00:00:00.000Z', 'file_watch', 'file_add', 'src/agent.c', 'agent', 'w1', 'session-a', 'T7', NULL),"
        + "('changes-project', '2026-01-02T00:01:00.000Z', 'file_watch', 'file_modify', 'build.sh', 'agent_shell', 'w2', 'session-a', NULL, NULL),"
        + "('changes-project', '2026-01-02T00:02:00.000Z', 'git_commit', 'file_modify', 'picked.c', 'upstream', NULL, NULL, NULL, '0123456789abcdef0123456789abcdef01234567'),"
        + "('changes-project', '2026-01-02T00:03:00.000Z', 'file_watch', 'file_modify', 'README.md', 'vcs', NULL, NULL, NULL, NULL);");
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'changes-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="changes-project"]');
      await page.click('nav button[data-panel="changes"]');
      await page.waitForSelector('main[data-panel="changes"] h1:has-text("Changes")');
      await page.waitForSelector('ul[aria-label="Changes"] li');
      const firstRows = await page.$$eval('ul[aria-label="Changes"] li', (items) => items.slice(0, 4).map((li) => ({
        path: li.querySelector('code')?.textContent,
        label: li.querySelector('.change-provenance')?.textContent,
        detail: li.querySelector('.record-detail')?.textContent ?? '',
      })));
      check('changes are listed newest first with short provenance labels',
        JSON.stringify(firstRows.map((r) => [r.path, r.label])) === JSON.stringify([
          ['README.md', 'git'], ['picked.c', 'upstream'], ['build.sh', 'shell'], ['src/agent.c', 'agent']]),
        JSON.stringify(firstRows));
      check('a change shows its session and ticket', firstRows[3]?.detail.includes('session session-a') && firstRows[3]?.detail.includes('ticket T7'),
        firstRows[3]?.detail);
      check('a commit change shows its commit', firstRows[1]?.detail.includes('commit 01234567'), firstRows[1]?.detail);
      check('a page holds fifty changes', (await page.locator('ul[aria-label="Changes"] li').count()) === 50);
      await page.screenshot({ path: join(artefacts, 'browser-changes.png') });
      await page.getByRole('button', { name: 'Older', exact: true }).click();
      const older = await until('the older page', async () => (await page.locator('ul[aria-label="Changes"] li').count()) === 4, 5_000)
        .then(() => true, () => false);
      check('the older page holds the rest', older);
      check('the oldest change is last', (await page.locator('ul[aria-label="Changes"] li').last().locator('code').textContent()) === 'old/f01.txt');
      check('there is nothing older', await page.getByRole('button', { name: 'Older', exact: true }).isDisabled());
      await page.getByRole('button', { name: 'Newer', exact: true }).click();
      sql(home, "INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, provenance_class) VALUES "
        + "('changes-project', '2026-01-03T00:00:00.000Z', 'file_watch', 'file_delete', 'gone.txt', 'human_unknown')");
      const recorded = await page.waitForSelector('ul[aria-label="Changes"] li:first-child:has-text("gone.txt")', { timeout: 10_000 }).catch(() => null);
      check('a change recorded meanwhile appears on its own', recorded !== null);
      check('an unknown maker is shown as unknown', (await recorded?.$eval('.change-provenance', (b) => b.textContent)) === 'unknown');

      // Review: a verdict marks the change; the first verdict stands and a second one is refused in
      // place. A sync reads the project's git history and answers with what it found.
      const goneId = await recorded?.getAttribute('data-change-id');
      const goneRow = () => page.locator(`ul[aria-label="Changes"] li[data-change-id="${goneId}"]`);
      await goneRow().getByRole('button', { name: 'Dismiss' }).click();
      const marked = await page
        .waitForSelector(`li[data-change-id="${goneId}"] .change-verdict[data-verdict="dismissed"]`, { timeout: 10_000 })
        .catch(() => null);
      check('a dismissed change is marked dismissed', marked !== null);
      check('a reviewed change offers no ingestion',
        (await goneRow().getByRole('button', { name: 'Ingest into the context map' }).count()) === 0);
      await goneRow().getByRole('button', { name: 'Accept' }).click();
      const secondVerdict = await page
        .waitForSelector(`li[data-change-id="${goneId}"] .change-verdict-error`, { timeout: 10_000 })
        .then((e) => e.textContent(), () => null);
      check('a second verdict is refused in place', secondVerdict === `change_event ${goneId} already reviewed (dismissed)`, String(secondVerdict));

      const changesRepo = join(home.root, 'changes-repo');
      mkdirSync(changesRepo, { recursive: true });
      const git = (...args) => spawnSync('git', ['-C', changesRepo, '-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args]);
      git('init', '-q');
      writeFileSync(join(changesRepo, 'synced.txt'), 'one\n');
      git('add', 'synced.txt');
      git('commit', '-q', '-m', 'first');
      writeFileSync(join(changesRepo, 'synced.txt'), 'two\n');
      git('commit', '-q', '-am', 'second');
      sql(home, `INSERT INTO repo_connection (project_id, path) VALUES ('changes-project', '${changesRepo}');`);
      await page.getByRole('button', { name: 'Sync git now' }).click();
      const synced = await page
        .waitForSelector('.change-sync-summary', { timeout: 15_000 })
        .then((e) => e.textContent(), async () => page.locator('.change-tools .change-refusal').textContent().catch(() => null));
      check('the sync button shows what the sync found', synced === '1 change found, 1 pending review.', String(synced));

      // A pending change goes into the context map as a new node; the form names the node made.
      const syncedRow = page.locator('ul[aria-label="Changes"] li:has-text("synced.txt")');
      await syncedRow.getByRole('button', { name: 'Ingest into the context map' }).click();
      await syncedRow.getByRole('button', { name: 'Ingest', exact: true }).click();
      check('an untitled node is refused before sending', (await syncedRow.locator('.change-refusal').textContent()) === 'Give the node a title.');
      await syncedRow.getByLabel('Node title').fill('Synced notes');
      await syncedRow.getByLabel('Node content').fill('What synced.txt holds.');
      await syncedRow.getByRole('button', { name: 'Ingest', exact: true }).click();
      const created = await page
        .waitForSelector('ul[aria-label="Changes"] li:has-text("synced.txt") .change-ingested code', { timeout: 10_000 })
        .then((e) => e.textContent(), async () => syncedRow.locator('.change-refusal').textContent().catch(() => null));
      check('an ingested change names the node it made', typeof created === 'string' && created.length > 0 && created !== '—', String(created));
      await page.screenshot({ path: join(artefacts, 'browser-change-review.png') });

      // An agent's edit that the watcher stored before the agent's hook reported it: first nobody's,
      // then, once the report arrives, the agent's (its session and ticket) without a reload.
      const editsRepo = join(home.root, 'edits-repo');
      mkdirSync(join(editsRepo, 'src'), { recursive: true });
      spawnSync('git', ['init', '-q', editsRepo]);
      sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('edits-project', 'Edits project', 'goal');
        INSERT INTO repo_connection (project_id, path) VALUES ('edits-project', '${editsRepo}');
        INSERT INTO phase (id, project_id, name, phase_order) VALUES ('edits-phase', 'edits-project', 'Build', 1);
        INSERT INTO task (id, phase_id, name) VALUES ('T9', 'edits-phase', 'Parser');
        INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at)
          VALUES ('edits-intent', 'edits-project', 'T9', 'edits-session', 'parser', 'set_active_ticket', '2026-01-01T00:00:00.000Z');`);
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'edits-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="edits-project"]');
      // Selecting it in the page activates it through the desktop command: its watchers start.
      // Its folder's reachability is told only once the project's watchers run.
      const editsActive = await until('the page to activate edits-project', async () => {
        const answer = await (await pageApi(program, 'GET', '/api/v1/internal/active-project')).json();
        return answer.active_project_id === 'edits-project' && answer.root_reachable === true;
      }, 15_000).then(() => true, () => false);
      check('selecting the project in the page activates it', editsActive);
      const activeChip = await page.waitForSelector('.project-bar .chip[data-activation="Active"]', { timeout: 10_000 }).catch(() => null);
      check('the project bar shows the project active', activeChip !== null);
      await page.click('nav button[data-panel="changes"]');
      await page.waitForSelector('main[data-panel="changes"] h1:has-text("Changes")');
      await settled(page);
      const parser = 'export function parse(text) { return text.split(","); }\n';
      writeFileSync(join(editsRepo, 'src/parser.js'), parser);
      const editRow = 'ul[aria-label="Changes"] li:has-text("src/parser.js")';
      const seen = await page.waitForSelector(`${editRow} .change-provenance:has-text("unknown")`, { timeout: 15_000 }).catch(() => null);
      check('an edit stored before its report is nobody\'s', seen !== null);
      const blob = createHash('sha1').update(`blob ${Buffer.byteLength(parser)}\0`).update(parser).digest('hex');
      const lateReport = await fetch(`http://127.0.0.1:${program.port}/api/v1/internal/hook/tool-use`, {
        method: 'POST',
        headers: { 'X-Kestrune-Local-Token': token, 'Content-Type': 'application/json' },
        body: JSON.stringify({
          project_id: 'edits-project',
          agent: 'claude',
          event: 'PostToolUse',
          payload: {
            session_id: 'edits-session', cwd: editsRepo, tool_name: 'Write', tool_use_id: 'toolu_1',
            tool_input: { file_path: join(editsRepo, 'src/parser.js') }, blob_oid: blob,
          },
        }),
      });
      check('the hook intake takes the late report', lateReport.status === 200, String(lateReport.status));
      const credited = await page.waitForSelector(`${editRow}[data-provenance="agent"]`, { timeout: 10_000 }).catch(() => null);
      const creditedText = (await credited?.textContent()) ?? '';
      check('the late report shows the edit as the agent\'s, with its session and ticket by name',
        credited !== null && (await credited.$eval('.change-provenance', (b) => b.textContent)) === 'agent' &&
        creditedText.includes('session edits-session') && creditedText.includes('ticket Parser')
        && (await credited.$eval('[title="T9"]', (e) => e.textContent).catch(() => null)) === 'Parser', creditedText);
      check('a project whose folder is there is not marked unreachable', (await page.locator('.project-unreachable').count()) === 0);
      await page.screenshot({ path: join(artefacts, 'browser-agent-edit.png') });

      // Activity: two shell calls reach the hook intake as an agent's hook would send them; the panel
      // shows the session, highlights the forced push and gives the reason the commit was let go.
      const activityRepo = join(home.root, 'activity-repo');
      mkdirSync(activityRepo, { recursive: true });
      spawnSync('git', ['init', '-q', activityRepo]);
      sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('activity-project', 'Activity project', 'goal');
        INSERT INTO repo_connection (project_id, path) VALUES ('activity-project', '${activityRepo}');`);
      const hookPost = (payload) =>
        fetch(`http://127.0.0.1:${program.port}/api/v1/internal/hook/tool-use`, {
          method: 'POST',
          headers: { 'X-Kestrune-Local-Token': token, 'Content-Type': 'application/json' },
          body: JSON.stringify({ project_id: 'activity-project', agent: 'claude', event: 'PostToolUse', payload }),
        });
      const hookCall = (command) =>
        hookPost({ session_id: 'activity-session', cwd: activityRepo, tool_name: 'Bash', tool_input: { command } });
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'activity-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-name[data-project-id="activity-project"]');
      await page.click('nav button[data-panel="activity"]');
      await page.waitForSelector('main[data-panel="activity"] h1:has-text("Activity")');
      await page.waitForSelector('text=No agent sessions yet', { timeout: 10_000 });
      const pushed = await hookCall('git push --force origin main');
      const committed = await hookCall("git commit -m \"$(cat <<'EOF'\nFix: do not git push --force\nEOF\n)\"");
      check('the hook intake takes both shell calls', pushed.status === 200 && committed.status === 200, `${pushed.status} ${committed.status}`);
      const session = await page.waitForSelector('[data-session-id="activity-session"]', { timeout: 10_000 }).catch(() => null);
      check('the Activity panel lists the session the hooks reported', session !== null && ((await session.textContent()) ?? '').includes('claude'));
      const risk = await page
        .waitForSelector('.activity-utterance.risk:has-text("git push --force origin main")', { timeout: 10_000 })
        .catch(() => null);
      check('the forced push is highlighted as a risk action', risk !== null && ((await risk.textContent()) ?? '').includes('Risk action'));
      const dismissed = await page
        .waitForSelector('.activity-utterance.dismissed:has-text("Fix: do not git push --force")', { timeout: 10_000 })
        .catch(() => null);
      check('the dismissed risk shows its reason', ((await dismissed?.textContent()) ?? '').includes("quoted arguments"),
        String(await dismissed?.textContent()));
      // A command with a key in it: its ledger row says what ran, with the key redacted, here and in
      // what the program stored.
      const secretKey = 'AKIAIOSFODNN7EXAMPLE';
      const keyed = await hookCall(`AWS_ACCESS_KEY_ID=${secretKey} aws s3 ls s3://shop-assets`);
      const commandRow = await page
        .waitForSelector('section[aria-label="Write ledger"] code[data-write-kind="shell"]:has-text("aws s3 ls s3://shop-assets")', { timeout: 10_000 })
        .catch(() => null);
      const commandText = ((await commandRow?.textContent()) ?? '').trim();
      check('a shell row shows the command that ran, its key redacted', keyed.status === 200 && commandText.includes('[REDACTED:')
        && !commandText.includes(secretKey) && !commandText.startsWith('shell command in'), commandText);
      const shellRows = await page.locator('section[aria-label="Write ledger"] code[data-write-kind="shell"]').allTextContents();
      check('every shell row of the session shows its command', shellRows.length === 3 && shellRows.every((text) => !text.startsWith('shell command in')),
        shellRows.join(' | '));
      check('the program kept no unredacted key', sql(home, `SELECT COUNT(*) FROM write_ledger_command WHERE command LIKE '%${secretKey}%'`) === '0');
      await page.screenshot({ path: join(artefacts, 'browser-activity.png') });

      // A flood of one session's calls, far past the project's backlog: every call is answered, and
      // those the intake refused are counted and said on the session in the panel.
      const floodCall = (n) =>
        hookPost({ session_id: 'flood-session', cwd: activityRepo, tool_name: 'Bash', tool_use_id: `flood-${n}`,
          tool_input: { command: `ls flood-${n}` } }).then((answer) => answer.status);
      const floodStatuses = [];
      for (let start = 0; start < 600; start += 60) {
        floodStatuses.push(...(await Promise.all(Array.from({ length: 60 }, (_, i) => floodCall(start + i)))));
      }
      check('every call of the flood is answered 200', floodStatuses.every((status) => status === 200),
        floodStatuses.filter((status) => status !== 200).join(' '));
      const floodCounts = () => ({
        refused: Number(sql(home, "SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop WHERE session_id = 'flood-session'")),
        recorded: Number(sql(home, "SELECT COUNT(*) FROM write_ledger WHERE session_id = 'flood-session'")),
      });
      const floodSettled = await until('the refused calls of the flood to be counted', async () => {
        const counts = floodCounts();
        return counts.refused > 0 && counts.refused + counts.recorded === 600 ? counts : null;
      }, 15_000).catch(() => null);
      check('each call of the flood is recorded or counted as refused', floodSettled !== null, JSON.stringify(floodCounts()));
      const storedDrops = floodSettled?.refused ?? -1;
      await page.click('[data-session-id="flood-session"]');
      const holeNote = await page
        .waitForSelector(`[data-dropped-hook-calls="${storedDrops}"]`, { timeout: 10_000 })
        .catch(() => null);
      check('the session says how many of its hook calls were not recorded',
        ((await holeNote?.textContent()) ?? '') === `${storedDrops} hook calls of this session were not recorded: over the intake limit`,
        String(await holeNote?.textContent()));
      await page.screenshot({ path: join(artefacts, 'browser-activity-dropped-calls.png') });

      await page.keyboard.press('Control+1');
      await page.click('main [role="tab"]:has-text("Enforcement")');
      const card = await page
        .waitForSelector('ul[aria-label="Dismissed risks"] li:has-text("Fix: do not git push --force")', { timeout: 10_000 })
        .catch(() => null);
      check('the Dismissed risks card lists the project\'s note with its reason', ((await card?.textContent()) ?? '').includes('quoted arguments'),
        String(await card?.textContent()));
      await page.screenshot({ path: join(artefacts, 'browser-dismissed-risks.png') });

      // The program's health and its diagnostic logs are real answers.
      await page.keyboard.press('Control+1');
      await page.waitForSelector('main[data-panel="dashboard"]');
      await page.click('main [role="tab"]:has-text("Overview")');
      const mcpCard = page.locator('section.card', { has: page.locator('h2', { hasText: 'MCP server' }) });
      // The program runs its own MCP server, healthy by now.
      const expectedStatus = 'Running';
      const shown = await until('the MCP server status', async () => ((await mcpCard.textContent()) ?? '').includes(expectedStatus), 10_000)
        .then(() => true, () => false);
      check('the dashboard shows the MCP server\'s status', shown, String(await mcpCard.textContent()));

      await page.keyboard.press('Control+5');
      await page.click('main [role="tab"]:has-text("Diagnostics")');
      await page.click('button:has-text("Export logs")');
      const prompt = await page.waitForSelector('[role="dialog"][aria-label="Save ZIP Archive"]', { timeout: 10_000 }).catch(() => null);
      check('the export asks in the page where to save the logs', prompt !== null);
      const suggested = await page.inputValue('[role="dialog"] input[aria-label="Save as"]').catch(() => '');
      check('the save prompt suggests a file in the home folder', suggested.startsWith(`${home.home}/kestrune-logs-`) && suggested.endsWith('.zip'),
        suggested);
      await page.screenshot({ path: join(artefacts, 'browser-export-prompt.png') });
      const exported = join(home.root, 'exported-logs.zip');
      await page.fill('[role="dialog"] input[aria-label="Save as"]', exported);
      await page.click('[role="dialog"] button:has-text("Save")');
      const saved = await page.waitForSelector('.notice:has-text("Diagnostic logs saved")', { timeout: 10_000 }).catch(() => null);
      check('the logs are saved where the user said, and the page says so', saved !== null && existsSync(exported),
        String(await saved?.textContent()));
      check('the save prompt closes once answered', (await page.$('[role="dialog"]')) === null);
      await page.screenshot({ path: join(artefacts, 'browser-export-saved.png') });

      // Linking the selected project to a folder: the folder is chosen in the page's own dialog,
      // which starts empty (the home folder it could suggest is never linked), typed as a shell user
      // types it (~/…), and the program logs the choice as the full path. A relative path is
      // refused with its reason, without the command's prefix.
      const linked = join(home.home, 'linked-folder');
      mkdirSync(linked, { recursive: true });
      await page.keyboard.press('Control+p');
      const linkSelected = page.locator('main[data-panel="account-auth"] section.card:has(h2:has-text("Selected project")) button:has-text("folder…")');
      await linkSelected.click();
      await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 }).catch(() => null);
      await page.fill('[role="dialog"] input[aria-label="Folder"]', 'linked-folder');
      await page.click('[role="dialog"] button:has-text("Choose")');
      const relativeSaid = (await page.waitForSelector('.notice:has-text("Couldn\'t link the folder")', { timeout: 10_000 })
        .then((notice) => notice.textContent()).catch(() => '')) ?? '';
      check('a relative folder is refused with its reason in words, not the command\'s prefix',
        relativeSaid.includes('is not a full path') && !relativeSaid.includes('failed to convert folder path'), relativeSaid);
      await linkSelected.click();
      const folderPrompt = await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 }).catch(() => null);
      check('the folder choice is asked in the page', folderPrompt !== null);
      const suggestedFolder = await page.inputValue('[role="dialog"] input[aria-label="Folder"]').catch(() => null);
      check('the folder prompt starts empty, not at the home folder', suggestedFolder === '', String(suggestedFolder));
      await page.screenshot({ path: join(artefacts, 'browser-folder-prompt.png') });
      await page.fill('[role="dialog"] input[aria-label="Folder"]', '~/linked-folder');
      await page.click('[role="dialog"] button:has-text("Choose")');
      const linkNotice = await page
        .waitForSelector('.notice:has-text("Project folder linked")', { timeout: 10_000 })
        .catch(() => null);
      const linkSaid = (await linkNotice?.textContent()) ?? '';
      check('a folder typed as ~/… is linked as the home folder\'s', linkSaid.includes('Project folder linked') && linkSaid.includes(linked), linkSaid);
      check('the folder prompt closes once answered', (await page.$('[role="dialog"]')) === null);
      const logDir = join(home.env.XDG_STATE_HOME, 'kestrune', 'logs');
      const chosenLogged = await until('the folder choice in the log', () =>
        readdirSync(logDir).some((file) => readFileSync(join(logDir, file), 'utf8').split('\n').some((line) =>
          line.includes('project directory selected') && line.includes(JSON.stringify(linked)))), 10_000)
        .then(() => true, () => false);
      check('the program logs the folder chosen in the page', chosenLogged);

      await projectsSteps(page, program);
      await projectSettingsSteps(page, program, home);
      await judgementSettingsSteps(page, 'settings-project', {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      await noFolderAgentsSteps(page, 'rel-bare', { check, artefact: (name) => join(artefacts, name) });
      await goneFolderAgentsSteps(page, home, { sql, check, artefact: (name) => join(artefacts, name) });
      await unignoredTokenAgentsSteps(page, home, {
        sql, check, artefact: (name) => join(artefacts, name), api: (method, path, body) => pageApi(program, method, path, body),
      });
      await brokenAgentFileSteps(page, home, {
        sql, check, artefact: (name) => join(artefacts, name), api: (method, path, body) => pageApi(program, method, path, body),
      });
      await tokenCopyAgentsSteps(page, home, {
        sql, check, artefact: (name) => join(artefacts, name), api: (method, path, body) => pageApi(program, method, path, body),
      });
      await syncStatusSteps(page, home, { sql, check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await syncConflictsSteps(page, home, { sql, check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await decisionsAndVocabularySteps(page, home);
      await updateSteps(page, feed, { check, until, shot: (name) => page.screenshot({ path: join(artefacts, name) }) });
      await signInSteps(page, browser, { makeHome, startProgram, startProxy, serveDist, check, until, artefacts });
      await keyringAccountSteps(browser, { makeHome, startProgram, sql, check, artefacts });
      await twoTabsSteps(browser, { makeHome, startProgram, sql, check });
      await sharingSteps(browser, { makeHome, startProgram, startProxy, serveDist, sql, check, until, settled, artefacts });

      // No panel, tab or bar shows a text about the program's insides.
      const internalTexts = ['manage()', 'state not managed', 'not implemented:', 'INTERNAL_ERROR'];
      const leaks = [];
      for (const panel of await page.$$eval('nav button[data-panel]', (buttons) => buttons.map((b) => b.dataset.panel))) {
        await page.click(`nav button[data-panel="${panel}"]`);
        await page.waitForSelector(`main[data-panel="${panel}"] h1`, { timeout: 10_000 });
        const tabs = await page.locator('main [role="tab"]').count();
        for (let tab = 0; tab < Math.max(tabs, 1); tab += 1) {
          if (tabs > 0) await page.locator('main [role="tab"]').nth(tab).click();
          await settled(page);
          const shown = await page.textContent('.app');
          for (const text of internalTexts) if (shown?.includes(text)) leaks.push(`${panel} (tab ${tab}): ${text}`);
        }
      }
      check('no panel shows an internal error text', leaks.length === 0, leaks.join(' | '));
      await panelShotsSteps(page, { artefact: (name) => join(artefacts, name) });
      check('no sync status was asked for a project that is not shared (no 404 in the console)',
        unsharedStatusReads.length === 0, `${unsharedStatusReads.length}: ${[...new Set(unsharedStatusReads)].join(' ')}`);

      // The whole loop on a project of its own, nothing seeded for it, up to a restart of the program.
      program = await loopSteps(page, home, {
        check, until, settled,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
        port: () => program.port,
        stop: () => program.stop(),
        start: async () => {
          program = await startProgram(home);
          return program;
        },
      });
      await renamedFolderSteps(page, home, join(home.root, 'loop-repo'), {
        check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });
      await nestedFolderSteps(page, home, join(home.root, 'loop-repo-moved'), {
        sql, check, until,
        shot: (name) => page.screenshot({ path: join(artefacts, name) }),
        api: (method, path, body) => pageApi(program, method, path, body),
      });

      // A restart keeps the page's address and its bridge secret: the page opened again finds the
      // project it had selected and activates it itself.
      await page.keyboard.press('Control+p');
      await page.fill('input[aria-label="Project id"]', 'edits-project');
      await page.press('input[aria-label="Project id"]', 'Enter');
      await page.waitForSelector('.project-bar .chip[data-activation="Active"]', { timeout: 15_000 });
      const firstPort = program.port;
      program = await downProgramSteps(browser, origin, program.secret, async (whileDown) => {
        await program.stop();
        let back;
        try {
          await whileDown();
        } finally {
          back = await startProgram(home);
        }
        return back;
      }, { check, artefact: (name) => join(artefacts, name) });
      check('the restarted program listens on the same address', program.port === firstPort, `${firstPort} then ${program.port}`);
      await page.goto('about:blank');
      // The project's record is held back: the remembered project (chosen by its id) is named only
      // once it is read, with a placeholder before, never its bare id.
      let releaseList;
      const listHeld = new Promise((done) => {
        releaseList = done;
      });
      const isList = (url) => new URL(url).pathname === '/api/v1/internal/project/edits-project';
      await page.route(isList, async (route) => {
        await listHeld;
        await route.continue();
      });
      await page.goto(`${origin}/#ipc=${program.secret}`);
      const reselected = await page.waitForSelector('.project-name[data-project-id="edits-project"]', { timeout: 15_000 }).catch(() => null);
      check('the page still has its project selected after the restart', reselected !== null);
      const beforeList = ((await page.textContent('.project-bar .project-name').catch(() => '')) ?? '').trim();
      check('before the project is read, the bar shows a placeholder, not the id', beforeList === 'Loading…', beforeList);
      releaseList();
      const afterList = await until('the bar to name the project', async () => {
        const text = ((await page.textContent('.project-bar .project-name')) ?? '').trim();
        return text === 'Edits project' ? text : null;
      }, 10_000).catch(async () => page.textContent('.project-bar .project-name'));
      check('then it shows the project\'s name', afterList === 'Edits project', String(afterList));
      await page.unroute(isList);
      const reactivated = await until('the page to activate its project again', async () => {
        const answer = await pageApi(program, 'GET', '/api/v1/internal/active-project');
        return (await answer.json()).active_project_id === 'edits-project';
      }, 20_000).then(() => true, () => false);
      check('the page activates its project again after the restart', reactivated);
      await page.screenshot({ path: join(artefacts, 'browser-after-restart.png') });

      // Stopped with that project active and started again with no page open: the program watches it
      // by itself, and a page that remembers no project shows it selected and active.
      await page.goto('about:blank');
      await program.stop();
      program = await startProgram(home);
      const watchedAlone = await until('the program to activate its project by itself', async () => {
        const answer = await pageApi(program, 'GET', '/api/v1/internal/active-project');
        return (await answer.json()).active_project_id === 'edits-project';
      }, 20_000).then(() => true, () => false);
      check('started again with no page open, the program watches the project active at its stop', watchedAlone);
      const freshContext = await browser.newContext();
      const freshPage = await freshContext.newPage();
      await freshPage.goto(`${origin}/#ipc=${program.secret}`);
      const adopted = await freshPage.waitForSelector('.project-name:has-text("Edits project")', { timeout: 15_000 }).catch(() => null);
      check("a page that remembers no project shows the program's active project as selected", adopted !== null);
      const adoptedActive = await freshPage.waitForSelector('.project-bar .chip[data-activation="Active"]', { timeout: 10_000 }).then(() => true, () => false);
      check('and as active', adoptedActive);
      await freshPage.screenshot({ path: join(artefacts, 'browser-adopted-active-project.png') });
      await freshContext.close();
    }

    check('no uncaught page errors', pageErrors.length === 0, pageErrors.join(' | '));
    return null;
  } catch (error) {
    const failure = part === undefined ? 'browser-failure' : `browser-failure-${part}`;
    await page?.screenshot({ path: join(artefacts, `${failure}.png`) }).catch(() => {});
    // The program's own account of the failure: its log goes to stderr, which is removed with the home.
    try {
      mkdirSync(artefacts, { recursive: true });
      writeFileSync(join(artefacts, `${failure}-stderr.txt`), readFileSync(join(home.root, 'stderr.txt')));
    } catch {}
    throw error;
  } finally {
    await browser?.close();
    proxy?.close();
    feed.close();
    await program.stop();
    rmSync(home.root, { recursive: true, force: true });
  }
}

run().then(
  (skipped) => {
    if (skipped) skip(skipped);
    console.log(`${passes} passed, ${failures} failed`);
    console.log(`screenshots: ${artefacts}`);
    process.exit(failures === 0 ? 0 : 1);
  },
  (error) => {
    console.log(`not ok - ${error.stack ?? error}`);
    console.log(`${passes} passed, ${failures + 1} failed`);
    process.exit(1);
  },
);

// What the page says when it cannot know, and the plan settings the drift check needs:
// - opened at the bare address the log gives (no `#ipc=` secret), it says what the address lacks
//   and where the full one is, and starts once the secret is added, without a reload; so does one
//   opened with a key the program refuses (cut short, or another home's);
// - the project form edits constraints, non-goals and tech stack and the Board's phase form its
//   path globs, and a drift check then counts them all as checkable;
// - a program held without answering (its process stopped) is said to be not answering, and no
//   longer once it runs on; a panel first opened while it is down says so, and loads once it is
//   back;
// - the Agents panel of a selected project without a folder asks for the folder, and shows no
//   other project's agents; a connected agent with a broken file shows connected, naming the file;
// - crash reporting without an address shows its switch off and says nothing is sent;
// - the Account area signed in without a gateway says there is none, rather than failing to ask it,
//   and shows the crash-report switch and the update state only once the program has said them;
// - every panel and tab at 1280×800 and at 960×640, into the artefact folder, with any text that
//   its box cuts off or that overlaps its neighbour listed.
//
// `t` carries the page test's helpers: sql, check, until, shot, api (a request with the page's
// headers).
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

// A page of its own (fresh session storage) at the program's bare address.
export async function bareAddressSteps(browser, origin, secret, t) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  try {
    await page.goto(`${origin}/`);
    const notice = page.locator('[data-state="missing-secret"]');
    const shown = await notice.waitFor({ timeout: 10_000 }).then(() => true, () => false);
    const text = shown ? ((await notice.textContent()) ?? '') : ((await page.textContent('body')) ?? '');
    t.check('the bare address says its access key is missing and where the full address is',
      shown && text.includes('#ipc=') && text.includes('~/.kestrune/ipc.token') && text.includes('Kestrune is running'), text);
    t.check('the bare address claims no failed start and no closing program',
      !text.includes("couldn't start") && !text.includes('is closing'), text);
    await page.screenshot({ path: t.artefact('browser-bare-address.png') });

    // The secret added to this very address: the page starts without a reload.
    await page.evaluate((value) => { window.location.hash = `ipc=${value}`; }, secret);
    const started = await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 20_000 }).then(() => true, () => false);
    t.check('adding the secret to the address starts the page without a reload', started);
    t.check('the added secret leaves the address bar', !page.url().includes(secret), page.url());
    t.check('the page started this way reached the program', await page.waitForSelector('text=Ready', { timeout: 10_000 }).then(() => true, () => false));
    await page.screenshot({ path: t.artefact('browser-bare-address-recovered.png') });
    t.check('no page errors at the bare address', errors.length === 0, errors.join(' | '));
  } finally {
    await context.close();
  }
  await refusedKeySteps(browser, origin, secret, t);
}

// Pages opened with a key the program refuses: the printed address cut short by a wrapped terminal
// line, and the address of another home's program. The program runs on; the page says so and what
// to open, and starts once the right key is added.
async function refusedKeySteps(browser, origin, secret, t) {
  const keys = [
    { name: 'a key cut short', key: secret.slice(0, -5) },
    { name: "another home's key", key: 'ab'.repeat(32) },
  ];
  for (const { name, key } of keys) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    const page = await context.newPage();
    try {
      await page.goto(`${origin}/#ipc=${key}`);
      const notice = page.locator('[data-state="wrong-secret"]');
      const shown = await notice.waitFor({ timeout: 10_000 }).then(() => true, () => false);
      const text = shown ? ((await notice.textContent()) ?? '') : ((await page.textContent('body')) ?? '');
      t.check(`${name} is said to be refused by a running program, with the address to open`,
        shown && text.includes('Kestrune is running') && text.includes('#ipc=') && text.includes('~/.kestrune/ipc.token'), text);
      t.check(`${name} claims no failed start and no closing program`,
        !text.includes("couldn't start") && !text.includes('is closing'), text);
      if (name === keys[0].name) await page.screenshot({ path: t.artefact('browser-refused-key.png') });
      await page.evaluate((value) => { window.location.hash = `ipc=${value}`; }, secret);
      const started = await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 20_000 }).then(() => true, () => false);
      t.check(`after ${name}, the right key starts the page without a reload`, started);
    } finally {
      await context.close();
    }
  }
}

async function selectProject(page, id) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', id);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
}

const kPlanProject = 'plan-fields-project';

// The four plan settings made in the page, and a drift check that reads them all.
export async function planFieldsSteps(page, home, t) {
  const repo = join(home.root, 'plan-fields-repo');
  mkdirSync(join(repo, 'src'), { recursive: true });
  writeFileSync(join(repo, 'src', 'app.py'), 'print("hi")\n');
  writeFileSync(join(repo, 'requirements.txt'), 'flask==3.0.3\n');
  spawnSync('git', ['init', '-q', repo]);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kPlanProject}', 'Plan fields project', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('${kPlanProject}', '${repo}');
    INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('plan-fields-phase', '${kPlanProject}', 'Server', 1, 'active');`);
  await selectProject(page, kPlanProject);

  await page.click('nav button[data-panel="projects"]');
  const form = page.locator('.projects-detail .projects-fields');
  await form.waitFor({ timeout: 10_000 });
  await form.getByLabel('Constraints', { exact: true }).fill('No shelling out | os\\.system');
  await form.getByLabel('Non-goals', { exact: true }).fill('No mobile app | mobile/**, ios/**');
  await form.getByLabel('Tech stack', { exact: true }).fill('framework: flask@3.0.3');
  await form.getByRole('button', { name: 'Save', exact: true }).click();
  const stored = await t.until('the plan fields to be stored', () => {
    const row = t.sql(home, `SELECT constraints || ' ' || non_goals || ' ' || tech_stack FROM project WHERE id = '${kPlanProject}'`);
    return row.includes('os\\\\.system') && row.includes('mobile/**') && row.includes('flask') ? row : null;
  }, 10_000).catch(() => null);
  t.check('the project form stores constraints, non-goals and tech stack as the drift check reads them',
    stored === '[{"constraint":"No shelling out","pattern":"os\\\\.system"}] [{"non_goal":"No mobile app","path_globs":["mobile/**","ios/**"]}] '
      + '{"framework":{"choice":"flask","version":"3.0.3"}}', String(stored));
  await t.shot('browser-project-plan-fields.png');

  await page.click('nav button[data-panel="task-manager"]');
  const phase = page.locator('section[aria-label="Phase Server"]');
  await phase.getByRole('button', { name: 'Edit phase' }).click({ timeout: 10_000 });
  const fields = await phase.locator('form.phase-edit').evaluate((form) =>
    [...form.querySelectorAll('input, textarea')].map((field) => [field.tagName.toLowerCase(), [...field.labels].map((l) => l.textContent.trim()).join(' ')]));
  t.check('the phase form\'s name and path-globs fields each have a label bound to them',
    fields.length === 2 && fields.every(([, label]) => label !== ''), JSON.stringify(fields));
  await phase.getByLabel('Path globs').fill('src/**\nrequirements.txt');
  await phase.getByRole('button', { name: 'Save', exact: true }).click();
  const globs = await t.until('the phase globs to be stored', () => {
    const row = t.sql(home, "SELECT path_globs FROM phase WHERE id = 'plan-fields-phase'");
    return row.includes('src/**') ? row : null;
  }, 10_000).catch(() => null);
  t.check('the phase form stores its path globs', globs === '["src/**","requirements.txt"]', String(globs));
  await t.shot('browser-phase-path-globs.png');

  // A task name in Han script: the program takes 255 bytes of it (85 characters of three bytes),
  // and the Board says so of a longer one before sending it, keeping what was typed.
  const newTask = phase.getByLabel('New task name');
  await newTask.fill('\u4E2D'.repeat(90));
  const tooLong = phase.locator('[data-field="name-too-long"]');
  const said = await tooLong.waitFor({ timeout: 5_000 }).then(() => tooLong.textContent(), () => null);
  t.check('the Board says a 90-character Han task name is past the 255 bytes a name holds, with its size',
    said?.includes('at most 255 bytes') && said.includes('270 bytes in 90 characters'), String(said));
  t.check('and does not offer to add it', await phase.getByRole('button', { name: 'Add', exact: true }).isDisabled());
  const fits = '\u4E2D'.repeat(85);
  await newTask.fill(fits);
  await phase.getByRole('button', { name: 'Add', exact: true }).click();
  const added = await t.until('the Han-named task to be stored', () =>
    t.sql(home, `SELECT COUNT(*) FROM task WHERE phase_id = 'plan-fields-phase' AND name = '${fits}'`) === '1', 10_000).catch(() => false);
  t.check('a Han task name of 255 bytes is taken from the Board', added);

  await page.click('nav button[data-panel="drift"]');
  const panel = page.locator('main[data-panel="drift"]');
  await panel.getByRole('button', { name: 'Set baseline' }).click({ timeout: 10_000 });
  await panel.locator('[data-field="baseline-files"]').waitFor({ timeout: 15_000 }).catch(() => null);
  await panel.getByRole('button', { name: 'Run check' }).click();
  await panel.locator('[data-field="check-done"]').waitFor({ timeout: 20_000 }).catch(() => null);
  const coverage = ((await panel.locator('.drift-coverage').first().textContent({ timeout: 10_000 }).catch(() => '')) ?? '');
  t.check('the drift check counts every field set in the page as checkable',
    ['1 of 1 constraints checkable', '1 of 1 non-goals checkable', '1 of 1 tech-stack entries checkable', 'the active phase has path globs', '4 of 5 detectors applicable']
      .every((line) => coverage.includes(line)), coverage);
  await t.shot('browser-drift-plan-fields.png');
}

// Text a box cuts off (wider than its box with the overflow hidden) and text boxes that overlap a
// sibling's, as the page lays them out now.
export function layoutFaults() {
  const faults = [];
  const label = (element) => `${element.tagName.toLowerCase()}${element.className && typeof element.className === 'string' ? `.${element.className.trim().split(/\s+/).join('.')}` : ''} "${(element.textContent ?? '').trim().slice(0, 40)}"`;
  const visible = (element) => {
    const box = element.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(element).visibility !== 'hidden';
  };
  for (const element of document.querySelectorAll('.app *')) {
    if (!visible(element) || !(element.textContent ?? '').trim()) continue;
    const style = getComputedStyle(element);
    const ownText = [...element.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent.trim());
    if (ownText && style.overflowX !== 'visible' && element.scrollWidth > element.clientWidth + 1) {
      faults.push(`${style.textOverflow === 'ellipsis' ? 'cut to an ellipsis' : 'cut'}: ${label(element)}`);
    }
    if (!ownText) continue;
    const box = element.getBoundingClientRect();
    for (const sibling of element.parentElement?.children ?? []) {
      if (sibling === element || !visible(sibling) || !(sibling.textContent ?? '').trim()) continue;
      const other = sibling.getBoundingClientRect();
      const overlapX = Math.min(box.right, other.right) - Math.max(box.left, other.left);
      const overlapY = Math.min(box.bottom, other.bottom) - Math.max(box.top, other.top);
      if (overlapX > 2 && overlapY > 2 && getComputedStyle(sibling).position !== 'absolute' && style.position !== 'absolute') {
        faults.push(`overlap: ${label(element)} / ${label(sibling)}`);
      }
    }
  }
  return [...new Set(faults)];
}

// Every panel and tab at both window sizes. The faults found are written beside the pictures and
// counted in the test's output.
export async function panelShotsSteps(page, t) {
  const sizes = [{ width: 1280, height: 800 }, { width: 960, height: 640 }];
  const report = [];
  const panels = await page.$$eval('nav button[data-panel]', (buttons) => buttons.map((b) => b.dataset.panel));
  for (const panel of panels) {
    await page.click(`nav button[data-panel="${panel}"]`);
    await page.waitForSelector(`main[data-panel="${panel}"] h1`, { timeout: 10_000 });
    const tabs = await page.locator('main [role="tab"]').count();
    for (let tab = 0; tab < Math.max(tabs, 1); tab += 1) {
      let name = panel;
      if (tabs > 0) {
        const tabButton = page.locator('main [role="tab"]').nth(tab);
        await tabButton.click();
        name = `${panel}-${((await tabButton.textContent()) ?? String(tab)).trim().toLowerCase().replace(/[^a-z0-9]+/g, '-').replace(/-+$/, '')}`;
      }
      for (const size of sizes) {
        await page.setViewportSize(size);
        // The page has laid itself out at the new size once two frames have been drawn.
        await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
        await page.screenshot({ path: t.artefact(`panel-${size.width}x${size.height}-${name}.png`), fullPage: true });
        for (const fault of await page.evaluate(layoutFaults)) report.push(`${size.width}x${size.height} ${name}: ${fault}`);
      }
      await page.setViewportSize(sizes[0]);
    }
  }
  writeFileSync(t.artefact('panel-layout-faults.txt'), `${report.join('\n')}\n`);
  console.log(`# panel screenshots at 1280x800 and 960x640: ${panels.length} panels, ${report.length} layout notes (panel-layout-faults.txt)`);
  return report;
}

// A program that is held (its process stopped, as a paused console or a stopped terminal wrapper
// held it) keeps the page's connections open without answering: the page says Kestrune is not
// answering, and says it no longer once the program runs on.
export async function heldProgramSteps(page, program, t) {
  const chip = page.locator('.project-bar .chip:has-text("Kestrune unreachable")');
  t.check('a running program is not called unreachable', (await chip.count()) === 0);
  program.child.kill('SIGSTOP');
  try {
    // A request the program cannot answer while it is held.
    await page.click('nav button[data-panel="projects"]');
    const said = await chip.waitFor({ timeout: 20_000 }).then(() => true, () => false);
    t.check('a held program that answers no request is said to be not answering', said);
    const waiting = (await page.textContent('main').catch(() => '')) ?? '';
    t.check('the view waiting for its code says so instead of "Loading view…"',
      waiting.includes('Kestrune is not answering') && !waiting.includes('Loading view'), waiting);
    await page.screenshot({ path: t.artefact('browser-held-program.png') });
  } finally {
    program.child.kill('SIGCONT');
  }
  const back = await chip.waitFor({ state: 'detached', timeout: 20_000 }).then(() => true, () => false);
  t.check('once the program answers again the page stops saying it is not answering', back);
  await page.click('nav button[data-panel="dashboard"]');
}

// A panel first opened while the program is down (stopped, before its restart): its code cannot
// arrive, and the panel says the program is not answering rather than a loader's error; "Try
// again" while it is down says the same; once the program is back the view loads (by itself, or
// through "Try again"), with its styles, without a reload. `restart` stops the program, calls `whileDown` and starts it again.
export async function downProgramSteps(browser, origin, secret, restart, t) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  try {
    await page.goto(`${origin}/#ipc=${secret}`);
    await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 20_000 });
    const chip = page.locator('.project-bar .chip:has-text("Kestrune unreachable")');
    const program = await restart(async () => {
      await chip.waitFor({ timeout: 20_000 });
      await page.click('nav button[data-panel="hooks"]');
      // What the panel shows once its load has failed (before that it shows it is waiting).
      const waiting = page.locator('main[data-panel="hooks"] [role="alert"]');
      const said = await waiting.waitFor({ timeout: 10_000 }).then(() => waiting.textContent(), () => page.textContent('main'));
      t.check('a panel opened while the program is down says it is not answering',
        said?.includes('Kestrune is not answering') && !said.includes('Unable to preload') && !said.includes('Failed to fetch'), String(said));
      await page.screenshot({ path: t.artefact('browser-panel-program-down.png') });
      await page.getByRole('button', { name: 'Try again' }).click();
      const again = await waiting.waitFor({ timeout: 10_000 }).then(() => waiting.textContent(), () => page.textContent('main'));
      t.check('"Try again" while it is down says the same', again?.includes('Kestrune is not answering') ?? false, String(again));
    });
    await chip.waitFor({ state: 'detached', timeout: 20_000 }).catch(() => null);
    // Back, the view loads by itself, or "Try again" loads it when its failure came after the
    // program was back.
    const view = page.locator('main[data-panel="hooks"] h1:has-text("Hooks")');
    const retry = page.locator('main[data-panel="hooks"] button:has-text("Try again")');
    await view.or(retry).first().waitFor({ timeout: 20_000 }).catch(() => null);
    if (await retry.count()) await retry.click();
    const loaded = await view.waitFor({ timeout: 20_000 }).then(() => true, () => false);
    t.check('once the program is back the panel loads without a reload', loaded, (await page.textContent('main').catch(() => '')) ?? '');
    const unstyled = await page.evaluate(() => [...document.querySelectorAll('link[rel="stylesheet"]')].filter((link) => link.sheet === null).map((link) => link.href));
    t.check('and with every style sheet it needs', unstyled.length === 0, unstyled.join(', '));
    return program;
  } finally {
    await context.close();
  }
}

// The Agents panel for a selected project without a folder shows that project's state (nothing is
// installed for it yet), never the agents of the project that was active before it.
export async function noFolderAgentsSteps(page, projectId, t) {
  const before = await page.getAttribute('.project-bar .project-name', 'data-project-id').catch(() => null);
  const select = async (id) => {
    await page.keyboard.press('Control+p');
    await page.fill('input[aria-label="Project id"]', id);
    await page.press('input[aria-label="Project id"]', 'Enter');
    await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
  };
  await select(projectId);
  await page.click('nav button[data-panel="agents"]');
  const said = await page.locator('main[data-panel="agents"] .agents-no-folder').waitFor({ timeout: 10_000 })
    .then(() => page.textContent('main[data-panel="agents"] .agents-no-folder'), () => null);
  t.check('the Agents panel of a project without a folder asks for its folder first',
    said?.includes("Link this project's folder first") ?? false, String(said));
  t.check('and lists no other project\'s agents for it', (await page.locator('main[data-panel="agents"] ul[aria-label="Agents"]').count()) === 0);
  await page.screenshot({ path: t.artefact('browser-agents-no-folder.png') });
  if (before) await select(before);
}

// The Agents panel of a project whose folder was renamed outside the program: the agents connected
// there are still connected, so the panel says where the connection is and how to give it back,
// and offers to link the folder, instead of listing every agent as not installed.
export async function goneFolderAgentsSteps(page, home, t) {
  const before = await page.getAttribute('.project-bar .project-name', 'data-project-id').catch(() => null);
  const gone = `${home.root}/renamed-away`;
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('gone-folder', 'Gone folder', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('gone-folder', '${gone}');`);
  const select = async (id) => {
    await page.keyboard.press('Control+p');
    await page.fill('input[aria-label="Project id"]', id);
    await page.press('input[aria-label="Project id"]', 'Enter');
    await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
  };
  await select('gone-folder');
  await page.click('nav button[data-panel="agents"]');
  const notice = page.locator('main[data-panel="agents"] .agents-folder-gone');
  const said = await notice.waitFor({ timeout: 15_000 }).then(() => notice.textContent(), () => null);
  t.check('the Agents panel says the project\'s folder is gone, naming it',
    said?.includes(`This project's folder ${gone} is not there any more`) ?? false, String(said));
  t.check('and how to give the connection back',
    said?.includes('link the project to the folder where it is now, then disconnect them there') ?? false, String(said));
  t.check('and offers to link the folder', (await notice.getByRole('button').count()) > 0);
  t.check('and lists no agent as not installed', (await page.locator('main[data-panel="agents"] ul[aria-label="Agents"]').count()) === 0);
  await page.screenshot({ path: t.artefact('browser-agents-folder-gone.png') });
  if (before) await select(before);
}

// A fresh git repository `<id>-repo`, linked to a new project `id`, with `agent` connected in it.
async function connectedRepository(home, t, id, name, agent, agentName) {
  const repo = join(home.root, `${id}-repo`);
  mkdirSync(repo, { recursive: true });
  spawnSync('git', ['init', '-q', repo]);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${id}', '${name}', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('${id}', '${repo}');`);
  const connected = await t.api('POST', `/api/v1/internal/agents/${agent}/install`, { project_id: id });
  t.check(`${agentName} connects in the project`, connected.ok, String(connected.status));
  return repo;
}

// The text of the notice of `kind` on the agent's row of the project's Agents panel; null when none
// shows.
async function agentsNotice(page, projectId, agent, kind) {
  await selectProject(page, projectId);
  await page.click('nav button[data-panel="agents"]');
  const said = page.locator(`main[data-panel="agents"] li[data-agent="${agent}"] [data-issue-kind="${kind}"]`);
  return said.waitFor({ timeout: 15_000 }).then(() => said.textContent(), () => null);
}

// A connected agent's token file that a later .gitignore line un-ignores (`!.mcp.json`, as a pull
// of the team's .gitignore brings it): the Agents panel says git does not ignore it, as git itself
// judges it, while the program's own entry is still in the file.
export async function unignoredTokenAgentsSteps(page, home, t) {
  const before = await page.getAttribute('.project-bar .project-name', 'data-project-id').catch(() => null);
  const repo = await connectedRepository(home, t, 'unignored-token', 'Unignored token', 'claude-code', 'Claude Code');
  writeFileSync(join(repo, '.gitignore'), `${readFileSync(join(repo, '.gitignore'), 'utf8')}!.mcp.json\n`);
  const staged = spawnSync('git', ['-C', repo, 'check-ignore', '-q', '.mcp.json']);
  t.check('git no longer ignores .mcp.json', staged.status === 1, String(staged.status));
  const text = await agentsNotice(page, 'unignored-token', 'claude-code', 'token_not_ignored');
  t.check('the Agents panel says the token file is not ignored by git, naming it',
    text?.includes('.mcp.json holds the project\'s MCP token, but git does not ignore it') ?? false, String(text));
  t.check('and how to mend it', text?.includes('Take that line out of .gitignore') ?? false, String(text));
  await page.screenshot({ path: t.artefact('browser-agents-token-not-ignored.png') });
  const disconnected = await t.api('POST', '/api/v1/internal/agents/claude-code/uninstall', { project_id: 'unignored-token' });
  t.check('and the disconnect takes the token out', disconnected.ok && !existsSync(join(repo, '.mcp.json')), String(disconnected.status));
  if (before) await selectProject(page, before);
}

// A connected agent's file that an edit left not JSON (a brace short): the agent is still
// connected, its recorders in its other file go on running, so the Agents panel shows it installed,
// naming the broken file and what to do, rather than "Not installed".
export async function brokenAgentFileSteps(page, home, t) {
  const before = await page.getAttribute('.project-bar .project-name', 'data-project-id').catch(() => null);
  const repo = await connectedRepository(home, t, 'broken-file', 'Broken file', 'claude-code', 'Claude Code');
  writeFileSync(join(repo, '.mcp.json'), '{ "mcpServers": { oops');
  await selectProject(page, 'broken-file');
  await page.click('nav button[data-panel="agents"]');
  const agent = page.locator('main[data-panel="agents"] li[data-agent="claude-code"]');
  const said = agent.locator('[data-issue-kind]');
  const text = await said.waitFor({ timeout: 15_000 }).then(() => said.textContent(), () => null);
  const state = (await agent.textContent().catch(() => '')) ?? '';
  t.check('the Agents panel shows Claude Code still installed beside a broken .mcp.json',
    state.includes('Installed') && !state.includes('Not installed'), state);
  t.check('and names the broken file and what to do',
    (text?.includes('.mcp.json is not valid JSON') && text.includes('Mend the file')) ?? false, String(text));
  await page.screenshot({ path: t.artefact('browser-agents-broken-file.png') });
  if (before) await selectProject(page, before);
}

// Cursor connected again in the token-copy project, its token file copied by sed -i.bak and the copy
// then taken by git as `take` does: the Agents panel's notice saying `where` names the copy and the
// remedy, the disconnect refuses naming it until `release`, and then goes through.
async function gitHeldCopySteps(page, repo, t, { what, where, remedy, take, release }) {
  const connected = await t.api('POST', '/api/v1/internal/agents/cursor/install', { project_id: 'token-copy' });
  t.check(`Cursor connects again (copy ${what})`, connected.ok, String(connected.status));
  spawnSync('sed', ['-i.bak', 's/^//', join(repo, '.cursor', 'mcp.json')]);
  t.check(`git holds the copy ${what}`, take());
  await page.click('nav button[data-panel="dashboard"]');
  await agentsNotice(page, 'token-copy', 'cursor', 'token_not_ignored');
  const notice = page.locator('main[data-panel="agents"] li[data-agent="cursor"] [data-issue-kind="token_not_ignored"]',
    { hasText: where });
  const text = await notice.waitFor({ timeout: 15_000 }).then(() => notice.textContent(), () => null);
  t.check(`the Agents panel names the copy ${what} and its remedy`,
    (text?.includes(`.cursor/mcp.json.bak ${where} with the project's MCP token`) ?? false) && (text?.includes(remedy) ?? false),
    String(text));
  const refused = await t.api('POST', '/api/v1/internal/agents/cursor/uninstall', { project_id: 'token-copy' });
  const refusal = await refused.text();
  t.check(`the disconnect refuses while the copy is ${what}, naming it`,
    refused.status === 409 && refusal.includes('.cursor/mcp.json.bak') && refusal.includes(remedy), `${refused.status} ${refusal}`);
  await release();
  const out = await t.api('POST', '/api/v1/internal/agents/cursor/uninstall', { project_id: 'token-copy' });
  t.check(`then the disconnect goes through (copy ${what})`, out.ok && !existsSync(join(repo, '.cursor', 'mcp.json')),
    String(out.status));
}

// A copy of a connected token file that the developer's own tool left beside it (`sed -i.bak`): it
// holds the live token where git would stage it, so the Agents panel names it and says what to do,
// the disconnect refuses naming it, and once it is gone the disconnect goes through; a copy staged by
// a git add is said and refuses alike until it is out of the index, and a committed one until a
// rotation of the token leaves it dead.
export async function tokenCopyAgentsSteps(page, home, t) {
  const before = await page.getAttribute('.project-bar .project-name', 'data-project-id').catch(() => null);
  const repo = await connectedRepository(home, t, 'token-copy', 'Token copy', 'cursor', 'Cursor');
  const edited = spawnSync('sed', ['-i.bak', 's/^//', join(repo, '.cursor', 'mcp.json')]);
  const staged = spawnSync('git', ['-C', repo, 'add', '-A', '--dry-run'], { encoding: 'utf8' });
  t.check('sed -i.bak leaves a copy git would stage', edited.status === 0 && staged.stdout.includes('.cursor/mcp.json.bak'),
    staged.stdout);
  const text = await agentsNotice(page, 'token-copy', 'cursor', 'token_not_ignored');
  t.check('the Agents panel names the copy holding the token where git would stage it',
    text?.includes('.cursor/mcp.json.bak holds the project\'s MCP token and git does not ignore it') ?? false, String(text));
  t.check('and how to mend it', text?.includes('Delete it (or add it to .gitignore)') ?? false, String(text));
  await page.screenshot({ path: t.artefact('browser-agents-token-copy.png') });
  const refused = await t.api('POST', '/api/v1/internal/agents/cursor/uninstall', { project_id: 'token-copy' });
  const refusal = await refused.text();
  t.check('the disconnect refuses, naming the copy', refused.status === 409 && refusal.includes('.cursor/mcp.json.bak'),
    `${refused.status} ${refusal}`);
  rmSync(join(repo, '.cursor', 'mcp.json.bak'));
  const disconnected = await t.api('POST', '/api/v1/internal/agents/cursor/uninstall', { project_id: 'token-copy' });
  t.check('with the copy gone the disconnect goes through', disconnected.ok && !existsSync(join(repo, '.cursor', 'mcp.json')),
    String(disconnected.status));
  const git = (...args) => spawnSync('git', ['-C', repo, ...args], { encoding: 'utf8' });
  // Staged by the developer's next git add -A: git would stage nothing more of it, and the next
  // commit takes the token.
  await gitHeldCopySteps(page, repo, t, {
    what: 'staged', where: 'is staged in git\'s index', remedy: 'git rm --cached .cursor/mcp.json.bak',
    take: () => git('add', '-A').status === 0 && git('diff', '--cached', '--name-only').stdout.includes('.cursor/mcp.json.bak') &&
      !git('add', '-A', '--dry-run').stdout.includes('mcp.json.bak'),
    release: () => {
      git('rm', '-q', '--cached', '.cursor/mcp.json.bak');
      rmSync(join(repo, '.cursor', 'mcp.json.bak'));
    },
  });
  // Committed: the commit keeps the token whatever becomes of the file, so only a rotation leaves it dead.
  await gitHeldCopySteps(page, repo, t, {
    what: 'committed', where: 'is in git\'s last commit', remedy: 'Rotate the project\'s MCP token',
    take: () => git('add', '-A').status === 0 &&
      git('-c', 'user.name=dev', '-c', 'user.email=dev@example.com', 'commit', '-qm', 'wip').status === 0,
    release: async () => {
      const rotated = await t.api('POST', '/api/v1/internal/project/token-copy/rotate-mcp-token');
      t.check('the token is rotated', rotated.ok, String(rotated.status));
    },
  });
  if (before) await selectProject(page, before);
}

// Crash reporting on a program with no crash-report address: the switch shows off, cannot be turned
// on, and says why, rather than claiming reports are sent.
export async function crashReportingSteps(page, t) {
  await page.keyboard.press('Control+0');
  await page.click('main [role="tab"]:has-text("Account")');
  const toggle = page.locator('.switch-row input[role="switch"]').first();
  await toggle.waitFor({ timeout: 10_000 });
  const said = await page.locator('.crash-reporting-no-address').waitFor({ timeout: 10_000 }).then(
    () => page.textContent('.crash-reporting-no-address'), () => null);
  t.check('without a crash-report address the page says nothing is sent', said?.includes('no report is sent') ?? false, String(said));
  t.check('and the switch shows off and cannot be turned on', !(await toggle.isChecked()) && (await toggle.isDisabled()));
  await page.click('nav button[data-panel="dashboard"]');
}

// The Account area of a page signed in on a program without a gateway, with the program's answers
// about crash reporting and updates held back: until they come, the area shows no state of either
// (no switch drawn on a guess, no claim that updates are looked for); without a gateway it says so
// calmly instead of two failures to ask one.
export async function accountStatesSteps(browser, origin, program, t) {
  const ipc = (command, body = {}) => fetch(`http://127.0.0.1:${program.port}/ipc/${command}`, {
    method: 'POST', headers: { 'X-Kestrune-Ipc': program.secret, 'Content-Type': 'application/json' }, body: JSON.stringify(body),
  });
  const stored = await ipc('store_session_token', { token: 'account-states-session' });
  t.check('a session is stored for the page to take up', stored.ok, String(stored.status));
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  let release;
  const held = new Promise((done) => {
    release = done;
  });
  for (const command of ['get_crash_reporting_has_address', 'get_update_status']) {
    await page.route(`**/ipc/${command}`, async (route) => {
      await held;
      await route.continue();
    });
  }
  try {
    await page.goto(`${origin}/#ipc=${program.secret}`);
    await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 20_000 });
    await page.keyboard.press('Control+0');
    await page.click('main [role="tab"]:has-text("Account")');
    const crashCard = page.locator('.card:has(h2:has-text("Crash reporting"))');
    await crashCard.waitFor({ timeout: 10_000 });
    await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
    const ticked = await crashCard.locator('input[role="switch"]:checked').count();
    const updates = (await page.locator('.updates-card').textContent().catch(() => '')) ?? '';
    t.check('before the program says, the crash-report switch shows no state', ticked === 0, `${ticked} ticked`);
    t.check('and the update card claims no state either', !updates.includes('looks for updates on its own'), updates);
    await page.screenshot({ path: t.artefact('browser-account-before-answers.png') });
    release();
    const toggle = crashCard.locator('input[role="switch"]');
    await toggle.waitFor({ timeout: 10_000 });
    t.check('once it has said, the switch shows off without an address', !(await toggle.isChecked()) && (await toggle.isDisabled()));

    const identity = page.locator('.card:has-text("Identity and usage")').first();
    const said = await identity.locator('.account-no-gateway, .inline-error').first().waitFor({ timeout: 20_000 })
      .then(() => identity.textContent(), () => null);
    t.check('signed in without a gateway, the Account area says there is none and shows no error',
      (said ?? '').includes('No gateway is set up') && (await identity.locator('[role="alert"]').count()) === 0, String(said));
    await page.screenshot({ path: t.artefact('browser-account-no-gateway.png') });
  } finally {
    release();
    await context.close();
    await ipc('clear_session_token');
  }
}

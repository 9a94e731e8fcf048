// The whole loop a developer does in the page, on a small git repository and with nothing seeded:
// a project created in the Projects panel, its folder linked there and active; Claude Code
// connected and its recorder hooks in the Hooks panel (and a hook of the developer's own, targeted
// at Claude Code, waiting for approval in the Agents panel); a phase added in the Phases panel and a
// task on the board; the installed hook commands run as Claude Code runs them (a prompt, a shell
// command, a file write); the change opened with its detail and diff; the task moved to review and
// its receipt given a verdict; then the program stopped (the page says so) and started again (the
// page's project is active again without a reload, within two seconds). Every step ends with no
// error text anywhere in the page, and leaves a screenshot.
//
// `t` carries the page test's helpers: check, until, settled (the page's answers are in), shot,
// api (the page's own API call), stop and start (the program), and the program's current port.
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kSession = 'loop-session-1';
// Every element the page uses to tell of a failure.
const kErrorSelector =
  '[role="alert"], .inline-error, .field-error, .activation-error, .warn-text, .change-refusal, .change-verdict-error';

function git(repo, ...args) {
  const run = spawnSync('git', ['-C', repo, '-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`git ${args.join(' ')}: ${run.stderr}`);
  return run.stdout.trim();
}

// The commands Claude Code runs for `event` and `tool`: every entry of the event whose matcher
// (a regular expression over the tool's name) matches, or that has none.
function hookCommands(settings, event, tool) {
  const groups = settings.hooks?.[event] ?? [];
  return groups
    .filter((group) => !group.matcher || !tool || new RegExp(`^(?:${group.matcher})$`).test(tool))
    .flatMap((group) => (group.hooks ?? []).map((hook) => hook.command));
}

export async function loopSteps(page, home, t) {
  const errorTexts = async () =>
    page.$$eval(kErrorSelector, (elements) =>
      elements.filter((e) => e.offsetParent !== null && e.textContent.trim() !== '').map((e) => e.textContent.trim()),
    );
  const noErrors = async (step) => {
    const shown = await errorTexts();
    t.check(`${step}: no error text in the page`, shown.length === 0, shown.join(' | '));
  };
  const repo = join(home.root, 'loop-repo');
  mkdirSync(join(repo, 'src'), { recursive: true });
  git(repo, 'init', '-q', '-b', 'main');
  writeFileSync(join(repo, 'README.md'), '# Loop\n\nA parser for the board.\n');
  git(repo, 'add', 'README.md');
  git(repo, 'commit', '-q', '-m', 'first');

  // A project created in the Projects panel, its folder linked there: it is active.
  await page.click('nav button[data-panel="projects"]');
  await page.waitForSelector('main[data-panel="projects"] h1:has-text("Projects")');
  await page.fill('input[aria-label="Project name"]', 'Loop project');
  await page.fill('input[aria-label="Project goal"]', 'walk the whole loop');
  await page.click('button:has-text("Create project")');
  const detail = page.locator('.projects-detail:has(h2:has-text("Loop project"))');
  await detail.waitFor({ timeout: 10_000 });
  const projectId = await detail.getAttribute('data-project-id');
  const folderCard = detail.locator('.project-folder');
  await folderCard.locator('[data-reach="orphan"], :text("No folder is linked to this project yet")').first().waitFor({ timeout: 10_000 }).catch(() => {});
  t.check('a new project says in words that it has no folder', ((await folderCard.textContent()) ?? '').includes('No folder is linked to this project yet'));
  t.check('the project bar says so too, without an error',
    (await page.locator('.project-bar .chip[data-activation="No folder linked"]').count()) === 1);
  await noErrors('a new project');
  await folderCard.getByRole('button', { name: 'Link folder…' }).click();
  await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 });
  await page.fill('[role="dialog"] input[aria-label="Folder"]', repo);
  await page.click('[role="dialog"] button:has-text("Choose")');
  const active = await folderCard.locator('[data-activation="Active"]').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('linking the folder in the Projects panel activates the project', active, (await folderCard.textContent()) ?? '');
  const watched = await t
    .until('the program to watch the project', async () => (await (await t.api('GET', '/api/v1/internal/active-project')).json()).active_project_id === projectId, 10_000)
    .then(() => true, () => false);
  t.check('the program watches the linked folder', watched);
  t.check('the project bar shows it active', (await page.locator('.project-bar .chip[data-activation="Active"]').count()) === 1);
  await t.shot('browser-loop-1-project.png');
  // Account › Projects agrees: the active, linked project is offered no second activation, and a
  // folder to link there is another one.
  await page.keyboard.press('Control+p');
  const selectedCard = page.locator('main[data-panel="account-auth"] section.card:has(h2:has-text("Selected project"))');
  await selectedCard.waitFor({ timeout: 10_000 }).catch(() => {});
  t.check('Account › Projects offers the active, linked project no Activate, and Link another folder… for a first link',
    (await selectedCard.count()) === 1 &&
      (await selectedCard.getByRole('button', { name: 'Activate' }).count()) === 0 &&
      (await selectedCard.getByRole('button', { name: 'Link folder…' }).count()) === 0 &&
      (await selectedCard.getByRole('button', { name: 'Link another folder…' }).count()) === 1,
    (await selectedCard.textContent().catch(() => '')) ?? '');
  await noErrors('the project linked and active');

  // Claude Code connected from the Agents panel; its recorder hooks in the Hooks panel.
  await page.click('nav button[data-panel="agents"]');
  const claude = page.locator('ul[aria-label="Agents"] li[data-agent="claude-code"]');
  await claude.getByRole('button', { name: 'Install Claude Code' }).click();
  const connected = await claude.getByRole('button', { name: 'Uninstall Claude Code' }).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('Claude Code connects from the Agents panel', connected);
  await page.click('nav button[data-panel="hooks"]');
  const recorders = page.locator(`section[aria-label="Kestrune's hooks in Claude Code"]`);
  await recorders.waitFor({ timeout: 10_000 }).catch(() => {});
  const events = await recorders.locator('li.recorder-hook').evaluateAll((items) => items.map((li) => li.dataset.event));
  t.check('the Hooks panel lists the recorder hooks Claude Code was given',
    ['PostToolUse', 'Stop', 'UserPromptSubmit', 'SessionStart'].every((event) => events.includes(event)), events.join(', '));
  const recorderText = (await recorders.textContent()) ?? '';
  t.check('each recorder hook says what it does', recorderText.includes("Records the agent's work in Kestrune"), recorderText.slice(0, 200));
  t.check('the recorder hooks are read-only', (await recorders.locator('button').count()) === 0);

  // A hook of the developer's own, for Claude Code: it waits in the Agents panel for approval. Its
  // first sending carries a capability the program no longer holds (as from a page that missed a
  // restart): the program refuses it saying how to act, and the page fetches a fresh capability
  // and sends it again, once.
  const staleAnswers = [];
  const hookRoute = '**/api/v1/internal/hook';
  await page.route(hookRoute, async (route) => {
    if (route.request().method() !== 'POST' || staleAnswers.length > 0) return route.continue();
    const headers = { ...route.request().headers(), 'x-kestrune-ui-capability': 'a-capability-of-an-earlier-start' };
    const response = await route.fetch({ headers });
    staleAnswers.push({ status: response.status(), body: await response.text() });
    return route.fulfill({ response });
  });
  const form = page.locator('form[aria-label="Add hook"]');
  await form.getByLabel('Name', { exact: true }).fill('Lint when a turn ends');
  await form.getByLabel('Command', { exact: true }).fill('npm run lint');
  await form.getByLabel('Claude Code').check();
  await form.getByRole('button', { name: 'Add hook' }).click();
  const own = page.locator('ul[aria-label="Hooks"] li', { hasText: 'Lint when a turn ends' });
  // The hook is stored first and its agents are set by the request that follows: wait for both.
  const targeted = await t
    .until('the hook for Claude Code', async () => ((await own.textContent({ timeout: 1_000 }).catch(() => '')) ?? '').includes('for Claude Code') || null, 10_000)
    .then(() => true, () => false);
  t.check('a hook added with an agent ticked is stored for that agent', targeted, (await own.textContent().catch(() => '')) ?? '');
  await page.unroute(hookRoute);
  const refusal = (() => {
    try {
      return JSON.parse(staleAnswers[0]?.body ?? '').error;
    } catch {
      return null;
    }
  })();
  t.check('a stale capability is refused with 403 FORBIDDEN and the remedy',
    staleAnswers[0]?.status === 403 && refusal?.code === 'FORBIDDEN' && String(refusal?.message).includes('Reload the page'),
    JSON.stringify(staleAnswers));
  const hookNames = await page.locator('ul[aria-label="Hooks"] li', { hasText: 'Lint when a turn ends' }).count();
  t.check('the page sends the refused hook again with a fresh capability, and it is stored once', hookNames === 1, `${hookNames} listed`);
  await t.shot('browser-loop-2-hooks.png');
  await noErrors('the Hooks panel');
  await page.click('nav button[data-panel="agents"]');
  const approval = page.locator('form[aria-label="Approve hooks for Claude Code"]');
  const waiting = await approval.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('the Agents panel offers it for approval, as it promises', waiting && (await approval.locator('code').textContent()) === 'npm run lint');
  await approval.getByRole('checkbox').check();
  await approval.getByRole('button', { name: 'Install approved hooks' }).click();
  await page.waitForSelector('[data-hook-target="claude-code"]:has-text("every hook command is approved and installed")', { timeout: 10_000 });
  const settingsPath = join(repo, '.claude', 'settings.json');
  t.check('the approved command is in Claude Code\'s settings', readFileSync(settingsPath, 'utf8').includes('npm run lint'));
  await noErrors('the Agents panel');

  // A phase added in the Phases panel and a task on the board, started.
  await page.locator('main h1').click();
  await page.keyboard.press('Control+3');
  await page.waitForSelector('main[data-panel="phase-planner"] h1:has-text("Phases")');
  await page.fill('input[aria-label="Phase name"]', 'Build');
  await page.click('form[aria-label="New phase"] button:has-text("Add phase")');
  const phaseListed = await page.waitForSelector('main[data-panel="phase-planner"] .record-title:has-text("Build")', { timeout: 10_000 }).then(() => true, () => false);
  t.check('a phase added in the Phases panel is listed', phaseListed);
  await noErrors('the Phases panel');
  await page.locator('main h1').click();
  await page.keyboard.press('Control+4');
  const phase = page.locator('section[aria-label="Phase Build"]');
  await phase.waitFor({ timeout: 10_000 });
  await phase.getByLabel('New task name').fill('Write the parser');
  await phase.getByRole('button', { name: 'Add' }).click();
  const card = phase.locator('.task-card', { hasText: 'Write the parser' });
  await card.waitFor({ timeout: 10_000 });
  const taskId = await card.getAttribute('data-task-id');
  await card.getByLabel('Status of Write the parser').selectOption('in_progress');
  await card.locator('.active-chip').waitFor({ timeout: 10_000 }).catch(() => {});
  await t.shot('browser-loop-3-board.png');
  await noErrors('the board');

  // The agent at work, through the installed hook commands, as Claude Code runs them: a shell
  // with the hook's input on standard input, in the project's folder. It takes its ticket through
  // the MCP routes with the token its MCP entry holds.
  const settings = JSON.parse(readFileSync(settingsPath, 'utf8'));
  const mcpToken = JSON.parse(readFileSync(join(repo, '.mcp.json'), 'utf8')).mcpServers.kestrune.headers.Authorization.replace(/^Bearer /, '');
  const runHooks = (event, tool, input) => {
    const payload = { session_id: kSession, transcript_path: join(home.home, '.claude', 'projects', 'loop', `${kSession}.jsonl`), cwd: repo,
      hook_event_name: event, ...(tool ? { tool_name: tool } : {}), ...input };
    const commands = hookCommands(settings, event, tool);
    // The developer's own commands run too (their outcome is theirs); Kestrune's must end well.
    const failed = commands
      .map((command) => ({ command, run: spawnSync('sh', ['-c', command], { cwd: repo, env: home.env, input: JSON.stringify(payload), timeout: 15_000 }) }))
      .filter(({ command, run }) => command.includes('kestrune-hook') && run.status !== 0);
    t.check(`the ${event}${tool ? ` ${tool}` : ''} hooks run and Kestrune's end well`,
      commands.some((command) => command.includes('kestrune-hook')) && failed.length === 0, `${commands.length} commands, ${failed.length} failed`);
  };
  runHooks('SessionStart', null, { source: 'startup' });
  const ticket = await fetch(`http://127.0.0.1:${t.port()}/api/v1/mcp/project/active-ticket`, {
    method: 'PUT',
    headers: { 'Content-Type': 'application/json', 'X-Kestrune-Project-Token': mcpToken },
    body: JSON.stringify({ task_id: taskId, agent_session_hint: kSession }),
  });
  t.check('the agent takes its ticket', ticket.ok, `${ticket.status} ${await ticket.text()}`);
  runHooks('UserPromptSubmit', null, { prompt: 'Write the parser the board asks for.' });
  runHooks('PostToolUse', 'Bash', {
    tool_input: { command: 'npm run build', description: 'Build the parser' },
    tool_response: { stdout: 'built in 40 ms', stderr: '', interrupted: false },
    tool_use_id: 'toolu_loop_1',
  });
  const parser = 'export function parse(text) {\n  return text.split(",");\n}\n';
  const parserPath = join(repo, 'src', 'parser.js');
  writeFileSync(parserPath, parser);
  runHooks('PostToolUse', 'Write', {
    tool_input: { file_path: parserPath, content: parser },
    tool_response: { type: 'create', filePath: parserPath, content: parser },
    tool_use_id: 'toolu_loop_2',
  });
  // The next prompt names the file just written: the mention is recorded for the ticket.
  runHooks('UserPromptSubmit', null, { prompt: 'Now tidy src/parser.js a little.' });
  runHooks('Stop', null, { stop_hook_active: false, last_assistant_message: 'The parser is written.' });

  // The change opened: its detail and its diff.
  await page.click('nav button[data-panel="changes"]');
  const row = page.locator('ul[aria-label="Changes"] li[data-provenance="agent"]', { hasText: 'src/parser.js' });
  const credited = await row.waitFor({ timeout: 20_000 }).then(() => true, () => false);
  t.check('the agent\'s write is listed as the agent\'s', credited);
  await row.locator('button.change-open').click();
  const opened = page.locator('section[aria-label="Change to src/parser.js"]');
  await opened.waitFor({ timeout: 10_000 });
  const rowText = async (label) => ((await opened.locator(`.row:has(.row-label:text-is("${label}")) .row-value`).textContent().catch(() => '')) ?? '').trim();
  const author = await t.until('the author', async () => (await rowText('Author')) === 'claude (agent)', 10_000).then(() => true, () => false);
  t.check('the detail names the author', author, await rowText('Author'));
  t.check('the detail names the session', (await rowText('Session')) === kSession, await rowText('Session'));
  t.check('the detail names the ticket', (await rowText('Ticket')) === taskId, await rowText('Ticket'));
  t.check('the detail gives the provenance as stored', (await rowText('Provenance')).includes('stored as agent'), await rowText('Provenance'));
  const diff = opened.locator('[data-diff="known"] pre.change-diff');
  const diffShown = await diff.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  const diffText = (await diff.textContent().catch(() => '')) ?? '';
  t.check('the detail shows the diff of the content the agent wrote',
    diffShown && diffText.includes('+export function parse(text) {') && diffText.includes('+++ b/src/parser.js'), diffText);
  t.check('the added lines are marked as added', (await opened.locator('.diff-add').count()) === 3);
  await t.shot('browser-loop-4-change.png');
  await noErrors('the change\'s detail');

  // The prompt (the file it names), the shell command (what ran, and where) and the write reached
  // the Activity panel.
  await page.click('nav button[data-panel="activity"]');
  await page.locator(`[data-session-id="${kSession}"]`).click({ timeout: 10_000 }).catch(() => {});
  const shownActivity = async () => ({
    utterances: await page.locator('section[aria-label="Utterances"] .activity-span').allTextContents(),
    writes: await page.locator('section[aria-label="Write ledger"] li').allTextContents(),
  });
  const activity = await t.until('the session\'s activity', async () => {
    const { utterances, writes } = await shownActivity();
    return utterances.some((u) => u.includes('src/parser.js')) &&
      writes.some((w) => w.startsWith('npm run build') && w.includes('Bash in .')) && writes.some((w) => w.includes('src/parser.js'));
  }, 10_000).then(() => true, () => false);
  t.check('the Activity panel shows the file the prompt named, the shell command and the write', activity,
    JSON.stringify(await shownActivity()));
  await noErrors('the Activity panel');

  // The task to review, and a verdict on its receipt.
  await page.locator('main h1').click();
  await page.keyboard.press('Control+4');
  await card.getByLabel('Status of Write the parser').selectOption('review');
  await card.locator('button.task-open').click();
  const receipts = page.locator('section[aria-label="Task Write the parser"] section[aria-label="Receipts"]');
  const verdict = receipts.locator('li.receipt-version [aria-label="Verdict"]').first();
  const receipt = await verdict.waitFor({ timeout: 90_000 }).then(() => true, () => false);
  t.check('moving the task to review gives it a receipt', receipt);
  await verdict.getByLabel('Verdict note').fill('parser as planned');
  await verdict.getByRole('button', { name: 'On plan' }).click();
  const given = await t
    .until('the verdict', async () => ((await verdict.locator('[data-field="given-verdict"]').textContent().catch(() => '')) ?? '').includes('parser as planned'), 15_000)
    .then(() => true, () => false);
  t.check('the verdict given on the receipt is shown', given);
  await t.shot('browser-loop-5-verdict.png');
  await noErrors('the verdict');

  // The agent writes once more after the verdict: the receipt is rebuilt on that late evidence, the
  // new version says what arrived, and the board says why the ruled ticket waits again.
  const late = 'export const late = true;\n';
  const latePath = join(repo, 'src', 'late.js');
  writeFileSync(latePath, late);
  runHooks('PostToolUse', 'Write', {
    tool_input: { file_path: latePath, content: late },
    tool_response: { type: 'create', filePath: latePath, content: late },
    tool_use_id: 'toolu_loop_3',
  });
  const newestSummary = receipts.locator('li.receipt-version').first().locator('summary');
  const lateText = `rebuilt on late evidence: a write to src/late.js reported by session ${kSession}`;
  const rebuilt = await t
    .until('the late rebuild', async () => ((await newestSummary.textContent().catch(() => '')) ?? '').includes(lateText), 30_000)
    .then(() => true, () => false);
  t.check('a version rebuilt on late evidence says what arrived', rebuilt, (await newestSummary.textContent().catch(() => '')) ?? '');
  const waitsAgain = await page.locator('[data-board-reason="late_evidence_after_verdict"]').first()
    .waitFor({ timeout: 20_000 }).then(() => true, () => false);
  t.check('the board says why the ruled ticket waits for a verdict again', waitsAgain);
  await t.shot('browser-loop-5b-late-evidence.png');
  await noErrors('the late evidence');

  // The program stopped: the page says so. Started again: the project is active again at once.
  // The page's requests that find no program, counted from the stop.
  let failedReads = 0;
  const countFailed = (request) => {
    if (/^\/(api|ipc)\//.test(new URL(request.url()).pathname)) failedReads += 1;
  };
  page.on('requestfailed', countFailed);
  await t.stop();
  const down = await page.waitForSelector('.project-bar .chip[data-activation="Kestrune unreachable"]', { timeout: 10_000 }).then(() => true, () => false);
  t.check('while the program is stopped the page says it is unreachable', down);
  t.check('and no longer says the project is active', (await page.locator('.project-bar .chip[data-activation="Active"]').count()) === 0);
  await page.click('nav button[data-panel="dashboard"]');
  await page.click('main [role="tab"]:has-text("Overview")');
  const cards = page.locator('main[data-panel="dashboard"] .card');
  const unknown = await t.until('every status card to say unknown', async () => {
    const count = await cards.count();
    return count > 0 && (await cards.locator('[data-status="unknown"]').count()) === count ? count : null;
  }, 10_000).catch(() => null);
  const dashboardText = (await page.textContent('main[data-panel="dashboard"]')) ?? '';
  t.check('while the program is stopped every status card says its state is unknown', unknown !== null && !/Health\s*ok/.test(dashboardText)
    && !dashboardText.includes('Ready'), dashboardText.slice(0, 300));
  await t.shot('browser-loop-6-stopped-dashboard.png');
  // What the page shows once a few of its reads have failed and it has settled on them.
  await t.until('a few failed reads', () => failedReads >= 3, 20_000);
  await t.settled(page);
  page.off('requestfailed', countFailed);
  console.log(`# ${failedReads} of the page's requests found no program before it settled`);
  await t.shot('browser-loop-6-stopped.png');
  await noErrors('the program stopped');
  // Counted from the end of the program's boot (the start waits for it): how long the boot itself
  // takes on a busy machine is no part of what the page does.
  const program = await t.start();
  const started = Date.now();
  const reactivated = await t
    .until('the project active again', async () => {
      const answer = await t.api('GET', '/api/v1/internal/active-project').catch(() => null);
      return answer?.ok && (await answer.json()).active_project_id === projectId;
    }, 10_000)
    .then(() => Date.now() - started, () => null);
  console.log(`# the project was active again ${reactivated} ms after the program's boot`);
  t.check('started again, the page\'s project is active again without a reload', reactivated !== null,
    'not active 10 s after the boot');
  const shownActive = await page.waitForSelector('.project-bar .chip[data-activation="Active"]', { timeout: 5_000 }).then(() => true, () => false);
  t.check('the page shows it active again', shownActive);
  await t.shot('browser-loop-7-restarted.png');
  await noErrors('the program started again');
  return program;
}

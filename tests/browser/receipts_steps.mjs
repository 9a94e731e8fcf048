// The Receipts view of the board project: every ticket the board state names is shown with its
// colour and reason, opening one shows its receipts; the receipts list, the metrics and the export
// show what the program answers.
//
// `t` carries the page test's helpers: sql, check, until, shot, api (a request with the page's
// headers).
import { existsSync } from 'node:fs';
import { layoutFaults } from './honest_page_steps.mjs';

// Where each board entry's name lines and badge start, against the entry's own left edge: a name
// that wraps keeps every line at the left, and its badge follows the name or starts the next line.
function boardEntryFaults() {
  const faults = [];
  for (const entry of document.querySelectorAll('[aria-label="Receipt board"] li[data-ticket]')) {
    const left = entry.getBoundingClientRect().left;
    const title = entry.querySelector('button');
    const badge = entry.querySelector('.board-state');
    if (!title || !badge) continue;
    const range = document.createRange();
    range.selectNodeContents(title);
    const lines = [...range.getClientRects()];
    const name = (title.textContent ?? '').trim();
    const lineStarts = [...new Set(lines.map((line) => Math.round(line.left - left)))];
    if (lineStarts.some((start) => Math.abs(start) > 1)) faults.push(`"${name}" lines start ${lineStarts.join('/')} px from the entry's left`);
    const last = lines[lines.length - 1];
    const chip = badge.getBoundingClientRect();
    const sameLine = last && chip.top < last.bottom && chip.bottom > last.top;
    if (sameLine ? chip.left < last.right : Math.abs(chip.left - left) > 1) faults.push(`"${name}" badge at ${Math.round(chip.left - left)} px`);
  }
  return faults;
}

async function answerOf(t, method, path) {
  const response = await t.api(method, path);
  return { status: response.status, body: await response.json().catch(() => null) };
}

export async function receiptsSteps(page, home, t) {
  const project = 'board-project';
  const board = await answerOf(t, 'GET', `/api/v1/internal/receipts/board-state?project_id=${project}`);
  const tickets = board.body?.tickets ?? [];
  if (!t.check('the board state of the board project has tickets for the receipts view', board.status === 200 && tickets.length > 0, `${board.status}`)) return;

  await page.click('nav button[data-panel="receipts"]');
  const main = page.locator('main[data-panel="receipts"]');
  const boardView = main.locator('[aria-label="Receipt board"]');
  const shown = await boardView.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  if (!t.check('the Receipts view shows the receipt board', shown)) return;
  const mismatched = [];
  for (const ticket of tickets) {
    const chip = boardView.locator(`li[data-ticket="${ticket.task_id}"] .board-state`);
    const state = await chip.getAttribute('data-board-state', { timeout: 5_000 }).catch(() => null);
    const reason = await chip.getAttribute('data-board-reason').catch(() => null);
    const words = ((await chip.textContent().catch(() => '')) ?? '').trim();
    if (state !== ticket.state || reason !== ticket.reason || words === '' || words.includes('_')) mismatched.push(`${ticket.task_id}:${state}/${reason}/${words}`);
  }
  t.check('every ticket is shown in its board colour with its reason in words', mismatched.length === 0, mismatched.join(', '));
  const order = await boardView.locator('[data-board-group]').evaluateAll((groups) => groups.map((g) => g.getAttribute('data-board-group')));
  const rank = ['red', 'orange', 'blue', 'green', 'grey'];
  t.check('the most urgent colours come first', order.every((state, i) => i === 0 || rank.indexOf(order[i - 1]) <= rank.indexOf(state)), order.join(','));

  const first = tickets[0].task_id;
  const name = t.sql(home, `SELECT name FROM task WHERE id = '${first}'`);
  const named = await t
    .until('the ticket\'s name', async () => ((await boardView.locator(`li[data-ticket="${first}"] button`).textContent().catch(() => '')) ?? '').trim() === name, 15_000)
    .then(() => true, () => false);
  t.check('a ticket is shown by its name', name !== '' && named, name);

  await boardView.locator(`li[data-ticket="${first}"] button`).click();
  const detail = main.locator(`[data-open-task="${first}"] [data-task-receipts="${first}"]`);
  const versions = await t
    .until('the opened ticket\'s receipts', async () => (await detail.locator('li.receipt-version').count()) > 0, 15_000)
    .then(() => true, () => false);
  t.check('opening a ticket shows its receipt versions', versions);
  await t.shot('browser-receipts-board.png');

  // A ticket renamed outside the page (as an agent or another client does, through the local API)
  // is followed by the open board without a reload; then named at length, beside the open detail at
  // both window sizes.
  const boardName = async () => ((await boardView.locator(`li[data-ticket="${first}"] button`).textContent().catch(() => '')) ?? '').trim();
  const longName = 'Parse every number format the grammar allows, with its errors named';
  const renamed = await t.api('PUT', `/api/v1/internal/task/${encodeURIComponent(first)}`, { name: longName });
  const longShown = await t
    .until('the new name on the open board', async () => (await boardName()) === longName, 15_000)
    .then(() => true, () => false);
  t.check('a ticket renamed through the local API shows its new name on the open board, without a reload',
    renamed.status === 200 && longShown, `${renamed.status}: "${await boardName()}"`);
  const layout = [];
  for (const size of [{ width: 1280, height: 800 }, { width: 960, height: 640 }]) {
    await page.setViewportSize(size);
    const entries = await t
      .until(`the board laid out at ${size.width}x${size.height}`, async () => {
        const faults = await page.evaluate(boardEntryFaults);
        return faults.length === 0 ? faults : null;
      }, 3_000)
      .catch(async () => page.evaluate(boardEntryFaults));
    const cut = (await page.evaluate(layoutFaults)).filter((fault) => fault.includes('receipts') || fault.includes('board-state'));
    layout.push(...[...entries, ...cut].map((fault) => `${size.width}x${size.height}: ${fault}`));
    await t.shot(`browser-receipts-board-${size.width}x${size.height}.png`);
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  t.check('board entries read from the left at 1280x800 and 960x640: names wrap at the left edge, badges after them',
    renamed.status === 200 && longShown && layout.length === 0, `${renamed.status} ${longShown} ${layout.join(' | ')}`);
  await t.api('PUT', `/api/v1/internal/task/${encodeURIComponent(first)}`, { name });
  await t.until('the first name back on the board', async () => (await boardName()) === name, 15_000).catch(() => {});

  // The list of receipts waiting for the developer.
  await main.getByRole('tab', { name: 'Receipts' }).click();
  const list = await answerOf(t, 'GET', `/api/v1/internal/receipts?project_id=${project}`);
  const ids = (list.body?.receipts ?? []).map((r) => r.id);
  const listed = await t
    .until('the receipts list', async () => (await main.locator('ol[aria-label="Receipts"] li[data-receipt-id]').count()) === ids.length || (ids.length === 0 && (await main.getByText('No receipt in this selection.').count()) > 0), 15_000)
    .then(() => true, () => false);
  t.check('the list shows the receipts the program answers', list.status === 200 && listed, `${list.status}: ${ids.length} answered`);

  // The metrics with their chart.
  await main.getByRole('tab', { name: 'Metrics' }).click();
  const metrics = await answerOf(t, 'GET', `/api/v1/internal/receipts/metrics?project_id=${project}`);
  if (t.check('the metrics of the board project are answered', metrics.status === 200, `${metrics.status}`)) {
    const built = main.locator('[data-metric="built"]');
    const same = await t
      .until('the built count', async () => ((await built.textContent().catch(() => '')) ?? '').trim() === String(metrics.body?.built), 15_000)
      .then(() => true, () => false);
    t.check('the metrics view shows the receipts built', same, `${metrics.body?.built}`);
    const bars = await main.locator('svg[aria-label="Verdicts in the last 30 days"] [data-bar]').count();
    t.check('the verdicts of 30 days are drawn as four bars', bars === 4, `${bars}`);
    // The weekly decisions come last in the answer: four policy weeks, oldest first, drawn as bars.
    const keys = Object.keys(metrics.body ?? {});
    const weeks = metrics.body?.ddr?.interrupts?.weeks ?? [];
    t.check('the metrics answer ends with the weekly decisions of four weeks', keys[keys.length - 1] === 'ddr' && weeks.length === 4, `${keys.slice(-2)} / ${weeks.length}`);
    const weekBars = main.locator('svg[aria-label="Interrupting decisions per week"] [data-bar]');
    const drawn = await t
      .until('the weekly chart', async () => (await weekBars.count()) === 4, 15_000)
      .then(() => true, () => false);
    t.check('the weekly decisions chart shows four weeks', drawn, `${await weekBars.count()}`);
  }
  await t.shot('browser-receipts-metrics.png');

  // The export, answered with the written file's path.
  await main.getByRole('button', { name: 'Export receipts' }).click();
  const outcome = main.locator('[data-field="export-path"], [data-field="export-error"]');
  const text = await outcome
    .first()
    .waitFor({ timeout: 30_000 })
    .then(async () => ((await outcome.first().textContent()) ?? '').trim(), () => '');
  const path = /^Exported \d+ receipts? to (.+receipts-export-\d{4}-\d{2}-\d{2}\.json)$/.exec(text)?.[1];
  // A project without a known root on this device is refused by the program in its own words.
  const rootless = t.sql(home, `SELECT count(*) FROM repo_connection WHERE project_id = '${project}'`) === '0';
  const refused = rootless && text.includes('has no known root on this device');
  t.check('the export shows the path of the written file, or the refusal',
    (path !== undefined && existsSync(path)) || refused, text);

  await uncheckedSteps(page, home, project, t);
}

// A clean receipt whose every file its ticket explains, judged by nothing (no judgement is
// configured here): the board files it under Not checked, not as lacking evidence. Its ticket is
// taken away again afterwards.
async function uncheckedSteps(page, home, project, t) {
  const phase = t.sql(home, `SELECT id FROM phase WHERE project_id = '${project}' ORDER BY phase_order LIMIT 1`);
  t.sql(home, `INSERT INTO task (id, phase_id, name, status) VALUES ('board-clean', '${phase}', 'Clean ticket', 'review');
    INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, explained_json,
                                unexplained_json, facts_json, detector_json, sources_json, proposal)
      VALUES ('board-clean-receipt', 'board-clean', '${project}', 'review', '2026-12-30T05:00:00.000Z', 'none', 'clean',
              '["src/parser.rs"]', '["src/parser.rs"]', '[]', '[]', '{}', '[]', 'clean');`);
  const board = await answerOf(t, 'GET', `/api/v1/internal/receipts/board-state?project_id=${project}`);
  const clean = (board.body?.tickets ?? []).find((ticket) => ticket.task_id === 'board-clean');
  // Read again from the program: the seeded rows sent no event.
  await page.reload();
  await page.waitForSelector('main[data-panel]', { timeout: 20_000 });
  await page.click('nav button[data-panel="receipts"]');
  const main = page.locator('main[data-panel="receipts"]');
  const group = main.locator('[aria-label="Receipt board"] [data-board-group="grey"]');
  const filed = await t.until('the clean ticket on the board', async () => (await group.locator('li[data-ticket="board-clean"]').count()) === 1, 15_000)
    .then(() => true, () => false);
  const heading = ((await group.locator('h4').textContent().catch(() => '')) ?? '').trim();
  t.check('a clean receipt no judgement checked is filed under Not checked, not as lacking evidence',
    clean?.state === 'grey' && filed && heading.startsWith('Not checked') && !heading.includes('No evidence'), `${JSON.stringify(clean)}: ${heading}`);
  await t.shot('browser-receipts-not-checked.png');
  t.sql(home, "DELETE FROM task WHERE id = 'board-clean';");
}

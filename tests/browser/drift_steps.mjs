// The Drift panel of a project connected to a git folder: the baseline is set from the page (its
// file count shown), a line that breaks a constraint is added, a check run from the page lists the
// finding under its detector with its severity badge and file:line evidence, the project bar warns
// about the unacknowledged high finding until the report is acknowledged. The folder holds more
// text files than a check searches: the changed file is still searched, and the report says the
// check was partial; a check with nothing to check says so rather than "No drift found". Then the
// project's rescan cadence is changed in the Projects panel.
//
// `t` carries the page test's helpers: sql, check, until, shot, api (a request with the page's
// headers).
import { spawnSync } from 'node:child_process';
import { appendFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kProject = 'drift-project';

function makeRepo(root) {
  const repo = join(root, 'drift-repo');
  mkdirSync(join(repo, 'src'), { recursive: true });
  writeFileSync(join(repo, 'src', 'a.rs'), 'fn main() {}\n');
  writeFileSync(join(repo, 'README.md'), '# drift\n');
  // More text files than a check's constraint search reads; src/a.rs sorts before them all.
  mkdirSync(join(repo, 'notes'));
  for (let i = 0; i < 1000; i += 1) writeFileSync(join(repo, 'notes', `n${String(i).padStart(4, '0')}.txt`), 'note\n');
  const git = (...args) => spawnSync('git', ['-C', repo, '-c', 'user.name=Dev', '-c', 'user.email=dev@example.com', ...args]);
  spawnSync('git', ['init', '-q', repo]);
  git('add', '.');
  git('commit', '-q', '-m', 'start');
  return repo;
}

async function selectProject(page, id) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', id);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
}

export async function driftSteps(page, home, t) {
  const repo = makeRepo(home.root);
  t.sql(home, `INSERT INTO project (id, name, goal_statement, constraints)
      VALUES ('${kProject}', 'Drift project', 'goal', '[{"constraint":"No unsafe","pattern":"unsafe","severity":"high"}]');
    INSERT INTO repo_connection (project_id, path) VALUES ('${kProject}', '${repo}');`);
  await selectProject(page, kProject);
  await page.click('nav button[data-panel="drift"]');
  const panel = page.locator('main[data-panel="drift"]');
  await panel.locator('h1:has-text("Drift")').waitFor({ timeout: 10_000 });

  // The first check, before any baseline: its note points at the page's own button, not at a route.
  await panel.getByRole('button', { name: 'Run check' }).click();
  const reportsMade = (count) => t.until(`drift report ${count}`, () =>
    t.sql(home, `SELECT COUNT(*) FROM drift_report WHERE project_id = '${kProject}'`) === String(count), 20_000).catch(() => null);
  await reportsMade(1);
  const note = panel.locator('.drift-report').first().locator('.drift-diagnostics li[data-source="engine"]');
  const noteText = (await note.first().textContent({ timeout: 10_000 }).catch(() => '')) ?? '';
  t.check('a check without a baseline points at the Set baseline button, not at a route',
    noteText.includes('“Set baseline” records one') && !noteText.includes('POST'), noteText);

  await panel.getByRole('button', { name: 'Set baseline' }).click();
  const files = await panel.locator('[data-field="baseline-files"]').getAttribute('data-files', { timeout: 15_000 }).catch(() => null);
  const stored = t.sql(home, `SELECT COUNT(*) FROM drift_baseline WHERE project_id = '${kProject}'`);
  t.check('setting the baseline shows how many files it recorded', files !== null && files !== '0' && files === stored, `${files} shown, ${stored} stored`);

  appendFileSync(join(repo, 'src', 'a.rs'), 'unsafe\n');
  await panel.getByRole('button', { name: 'Run check' }).click();
  await reportsMade(2);
  const done = await panel.locator('[data-field="check-done"]').waitFor({ timeout: 20_000 }).then(() => true, () => false);
  t.check('a check run from the page finishes', done,
    // Read without waiting: after a finished check there is no error to wait 30 s for.
    (await panel.locator('[data-field="check-error"]').allTextContents()).join(' ').trim());
  const reportId = t.sql(home, `SELECT id FROM drift_report WHERE project_id = '${kProject}' ORDER BY generated_at DESC LIMIT 1`);
  const report = panel.locator(`.drift-report[data-report-id="${reportId}"]`);
  const finding = report.locator('.drift-group[data-kind="constraint"] .drift-finding', { hasText: 'No unsafe' });
  const shown = await finding.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('the new report is open with the constraint finding under its detector', shown && (await panel.locator('.drift-report').first().getAttribute('data-report-id')) === reportId);
  const badge = ((await finding.locator('.drift-severity').textContent().catch(() => '')) ?? '').trim();
  t.check('the finding carries its severity badge', badge === 'high', badge);
  const evidence = ((await finding.locator('[data-evidence="file_line"] code').textContent().catch(() => '')) ?? '').trim();
  t.check('the finding shows its file and line', evidence === 'src/a.rs:2', evidence);
  const partial = ((await report.locator('[data-field="partial-check"]').textContent().catch(() => '')) ?? '').trim();
  t.check('the report says the check was partial and how many files it searched',
    /^Partial check\. .*searched in 1000 of \d+ files/.test(partial) && (await report.locator('[data-field="partial"]').count()) === 1, partial);
  const alert = page.locator('.project-bar .drift-alert');
  const warned = await alert.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('the project bar shows the unacknowledged high finding', warned && (await alert.getAttribute('data-drift-alert')) === '1',
    (await alert.getAttribute('data-drift-alert').catch(() => null)) ?? 'no chip');
  await t.shot('browser-drift-report.png');
  // At the window's smallest size the chip still fits the bar: nothing scrolls sideways.
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 960, height: 640 });
  await page.evaluate(() => new Promise((drawn) => requestAnimationFrame(() => requestAnimationFrame(drawn))));
  const widths = await page.evaluate(() => {
    const bar = document.querySelector('.project-bar');
    return { page: document.documentElement.scrollWidth, window: window.innerWidth, bar: bar.scrollWidth, barBox: bar.clientWidth };
  });
  t.check('at 960×640 the project bar with the drift chip fits, and no panel scrolls sideways',
    widths.page <= widths.window && widths.bar <= widths.barBox, JSON.stringify(widths));
  // The chips give way before the project's name: it keeps at least its first ten characters.
  const name = await page.evaluate(() => {
    const element = document.querySelector('.project-bar .project-name');
    const text = element.textContent ?? '';
    const measure = document.createElement('canvas').getContext('2d');
    measure.font = getComputedStyle(element).font;
    return { text, shown: element.clientWidth, needed: Math.ceil(measure.measureText(text.slice(0, 10)).width) };
  });
  t.check('at 960×640 the project name keeps its first characters in the crowded bar', name.shown >= name.needed, JSON.stringify(name));
  await t.shot('browser-drift-report-960x640.png');
  if (viewport) await page.setViewportSize(viewport);

  await report.getByRole('button', { name: 'Acknowledge' }).click();
  const acknowledged = await t.until('the acknowledged report', async () => (await report.getAttribute('data-acknowledged')) === 'true' || null, 10_000)
    .then(() => true, () => false);
  t.check('acknowledging marks the report in the page and in the store',
    acknowledged && t.sql(home, `SELECT acknowledged FROM drift_report WHERE id = '${reportId}'`) === '1');
  const cleared = await alert.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false);
  t.check('the project bar no longer warns once the report is acknowledged', cleared);

  // With no constraint, tech stack, non-goal, phase or decision there is nothing to check.
  t.sql(home, `UPDATE project SET constraints = '[]' WHERE id = '${kProject}'`);
  await panel.getByRole('button', { name: 'Run check' }).click();
  await reportsMade(3);
  const emptyId = t.sql(home, `SELECT id FROM drift_report WHERE project_id = '${kProject}' ORDER BY generated_at DESC, rowid DESC LIMIT 1`);
  const empty = panel.locator(`.drift-report[data-report-id="${emptyId}"] [data-field="no-findings"]`);
  const standing = await empty.getAttribute('data-standing', { timeout: 10_000 }).catch(() => null);
  const words = ((await empty.textContent().catch(() => '')) ?? '').trim();
  t.check('a check with nothing to check says so instead of "No drift found"',
    standing === 'nothing-checked' && words.startsWith('Nothing to check'), `${standing}: ${words}`);

  // The rescan cadence lives with the project's other settings.
  await page.reload();
  await page.click('nav button[data-panel="projects"]');
  await page.click('.projects-list [data-project-name="Drift project"]', { timeout: 10_000 });
  const detail = page.locator(`.projects-detail[data-project-id="${kProject}"]`);
  const cadence = detail.locator('#rescan-cadence');
  const served = await cadence.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  if (!t.check('the project detail shows the rescan cadence', served)) return;
  await cadence.selectOption('daily');
  const saved = await t.until('the stored cadence', () => t.sql(home, `SELECT repo_rescan_cadence FROM project WHERE id = '${kProject}'`) === 'daily' || null, 10_000)
    .then(() => true, () => false);
  t.check('choosing a cadence stores it', saved);
  const next = ((await page.locator('.rescan-settings [data-field="next-scan"]').textContent().catch(() => '')) ?? '').trim();
  t.check('the next scan falls a day after the check just run', next.startsWith('Next scan: ') && !next.includes('due now'), next);
  await cadence.scrollIntoViewIfNeeded();
  await t.shot('browser-drift-rescan.png');
}

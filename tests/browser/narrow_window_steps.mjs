// The page at the window's smallest size (960 × 640), opened where no panel that brings styles of
// its own has been shown yet:
// - the Board's "Delete phase" and the Projects panel's delete buttons are drawn as dangerous
//   before the Hooks panel (whose styles once held them) has ever been opened;
// - the "Up to date" chip of a project's activation is not shown beside another, folderless one;
// - "Delete project…" says what the deletion does to the folder: its agents disconnected, the
//   plan's files taken out, the developer's own files left;
// - the Activity panel's write ledger shows a long command across the row, not a few characters
//   a line beside its tool and time;
// - nothing in the Activity panel's cards or the Changes panel's rows is cut or sticks out of the
//   window: a long file path, command, folder, session id, time and commit all fit.
//
// `t` carries the page test's helpers: sql, check, until, shot, hook (one PostToolUse call posted
// as the hook intake takes it).
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const kProject = 'narrow-project';
// Wider than 32 characters of the ledger's text at any font the page uses.
const kLeastCommandWidthPx = 180;

// What inside `selector` is cut or sticks out at this size: an element whose text is clipped (wider
// than its box while it hides what overflows) or whose right edge is past the window's.
async function overflowsIn(page, selector) {
  return page.evaluate((chosen) => {
    const found = [];
    for (const root of document.querySelectorAll(chosen)) {
      for (const element of [root, ...root.querySelectorAll('*')]) {
        const box = element.getBoundingClientRect();
        if (box.width === 0) continue;
        const clips = !['visible', 'auto', 'scroll'].includes(getComputedStyle(element).overflowX);
        const text = (element.textContent ?? '').trim().slice(0, 60);
        if (clips && element.scrollWidth > element.clientWidth + 1) found.push(`cut ${element.scrollWidth}/${element.clientWidth}px: ${text}`);
        if (box.right > window.innerWidth + 1) found.push(`out to ${Math.round(box.right)}px: ${text}`);
      }
    }
    return found;
  }, selector);
}

// Whether the element is painted with the page's colour for a dangerous act.
async function paintedAsDanger(locator) {
  return locator.evaluate((element) => {
    const probe = document.createElement('span');
    probe.style.background = 'var(--bad)';
    document.body.append(probe);
    const bad = getComputedStyle(probe).backgroundColor;
    probe.remove();
    return { painted: getComputedStyle(element).backgroundColor, bad };
  });
}

export async function narrowWindowSteps(page, home, t) {
  const viewport = page.viewportSize();
  await page.setViewportSize({ width: 960, height: 640 });
  const repo = join(home.root, 'narrow-repo');
  mkdirSync(repo, { recursive: true });
  spawnSync('git', ['init', '-q', repo]);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', 'Narrow project', 'goal');
    INSERT INTO repo_connection (project_id, path) VALUES ('${kProject}', '${repo}');
    INSERT INTO project (id, name, goal_statement) VALUES ('narrow-bare', 'Narrow without a folder', 'goal');
    INSERT INTO phase (id, project_id, name, phase_order) VALUES ('narrow-phase', '${kProject}', 'Narrow phase', 1);`);
  // Read again, so that the project list holds the project just made.
  await page.reload();
  await page.waitForSelector('main[data-panel]', { timeout: 20_000 });
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', kProject);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${kProject}"]`, { timeout: 10_000 });
  const caughtUp = await page.locator('.project-bar .chip.reconciled').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', 'narrow-bare');
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.locator('.project-bar .chip[data-activation="No folder linked"]').waitFor({ timeout: 10_000 }).catch(() => null);
  t.check('the "Up to date" chip of the project before is not shown beside a selected project without a folder',
    caughtUp && (await page.locator('.project-bar .chip.reconciled').count()) === 0);
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', kProject);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${kProject}"]`, { timeout: 10_000 });

  await page.locator('main h1').click();
  await page.keyboard.press('Control+4');
  const deletePhase = page.locator('section[aria-label="Phase Narrow phase"] button:has-text("Delete phase")');
  await deletePhase.waitFor({ timeout: 10_000 }).catch(() => null);
  const phaseColours = await paintedAsDanger(deletePhase).catch(() => null);
  t.check('"Delete phase" is drawn as dangerous before the Hooks panel was ever opened',
    phaseColours !== null && phaseColours.painted === phaseColours.bad, JSON.stringify(phaseColours));

  await page.click('nav button[data-panel="projects"]');
  await page.click('.projects-list [data-project-name="Narrow project"]');
  await page.click('.projects-detail button:has-text("Delete project…")');
  const confirm = page.locator('.projects-delete-confirm');
  const words = ((await confirm.textContent({ timeout: 10_000 }).catch(() => '')) ?? '').replace(/\s+/g, ' ');
  t.check('"Delete project…" says it disconnects the folder\'s agents and takes the plan\'s files out',
    words.includes('disconnects the agents of its folder') && words.includes("takes the plan's files out of the folder")
      && !words.includes('left alone'), words);
  const deleteColours = await paintedAsDanger(confirm.locator('button:has-text("Delete for good")')).catch(() => null);
  t.check('"Delete for good" is drawn as dangerous', deleteColours !== null && deleteColours.painted === deleteColours.bad,
    JSON.stringify(deleteColours));
  await t.shot('browser-narrow-delete-project.png');
  await confirm.locator('button:has-text("Cancel")').click();

  const command = 'python3 -m pytest tests/test_parser.py --maxfail=1 -q --disable-warnings --tb=short -k "parses and not slow"';
  const answer = await t.hook(kProject, { session_id: 'narrow-session', cwd: repo, tool_name: 'Bash', tool_input: { command } });
  t.check('the hook intake takes the long command', answer.status === 200, String(answer.status));
  await page.click('nav button[data-panel="activity"]');
  await page.click('[data-session-id="narrow-session"]', { timeout: 10_000 }).catch(() => null);
  const row = page.locator('section[aria-label="Write ledger"] code[data-write-kind="shell"]').first();
  const box = await row.waitFor({ timeout: 10_000 }).then(() => row.boundingBox(), () => null);
  t.check('the write ledger shows a long command across its row at 960 × 640, not a few characters a line',
    box !== null && box.width >= kLeastCommandWidthPx, JSON.stringify(box));
  await t.shot('browser-narrow-activity.png');

  // Long paths, a long unbroken command in a deep folder, a session id as Claude Code makes them.
  const session = '5b0c3f2e-9d41-4f7a-a1e8-2c6d7b9e0f13';
  const deep = join(repo, 'services', 'payments-gateway-adapter', 'integration_tests_for_the_settlement_flow');
  mkdirSync(deep, { recursive: true });
  const file = join(deep, 'test_settlement_reconciliation_against_the_ledger_snapshot.py');
  const curl = 'curl -sS https://api.example.com/v1/settlements/reconciliation/snapshots/2026-12-30T05:21:03Z/entries?include=ledger,adjustments&page_size=500';
  await t.hook(kProject, { session_id: session, cwd: deep, tool_name: 'Write', tool_input: { file_path: file, content: 'x = 1\n' } });
  await t.hook(kProject, { session_id: session, cwd: deep, tool_name: 'Bash', tool_input: { command: curl } });
  await page.click(`[data-session-id="${session}"]`, { timeout: 10_000 }).catch(() => null);
  await page.locator('section[aria-label="Write ledger"] code', { hasText: 'curl -sS' }).waitFor({ timeout: 10_000 }).catch(() => null);
  const activityOverflows = await overflowsIn(page, 'main[data-panel="activity"] .card');
  t.check('at 960 × 640 nothing in the Activity panel\'s cards is cut or sticks out of the window', activityOverflows.length === 0,
    activityOverflows.join(' | '));
  await t.shot('browser-narrow-activity-long.png');

  const relative = file.slice(repo.length + 1);
  t.sql(home, `INSERT INTO change_event (project_id, timestamp, source, change_type, file_path, provenance_class, provenance_ref, session_id, git_commit_hash, git_author)
    VALUES ('${kProject}', '2026-12-30T05:21:03.000Z', 'file_watch', 'file_add', '${relative}', 'agent', 'narrow-write', '${session}',
            'f21d1f04c2b7e9a0d3f5a6b8c1e2d4f6a7b9c0d1', 'Dev Eloper');`);
  await page.click('nav button[data-panel="changes"]');
  const record = page.locator('.change-record', { hasText: 'test_settlement_reconciliation' }).first();
  await record.waitFor({ timeout: 15_000 }).catch(() => null);
  const detail = ((await record.locator('.record-detail').textContent().catch(() => '')) ?? '');
  const changeOverflows = await overflowsIn(page, 'main[data-panel="changes"] .change-record');
  t.check('at 960 × 640 a change row shows its whole path, time, session and commit, nothing cut or out of the window',
    changeOverflows.length === 0 && detail.includes(`session ${session}`) && detail.includes('commit f21d1f04'), `${changeOverflows.join(' | ')} / ${detail}`);
  await t.shot('browser-narrow-changes.png');
  await page.setViewportSize(viewport);
}

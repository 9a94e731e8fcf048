// The page at the window's smallest size (960 × 640), opened where no panel that brings styles of
// its own has been shown yet:
// - the Board's "Delete phase" and the Projects panel's delete buttons are drawn as dangerous
//   before the Hooks panel (whose styles once held them) has ever been opened;
// - the "Up to date" chip of a project's activation is not shown beside another, folderless one;
// - "Delete project…" says what the deletion does to the folder: its agents disconnected, the
//   plan's files taken out, the developer's own files left;
// - the Activity panel's write ledger shows a long command across the row, not a few characters
//   a line beside its tool and time.
//
// `t` carries the page test's helpers: sql, check, until, shot, hook (one PostToolUse call posted
// as the hook intake takes it).
import { spawnSync } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const kProject = 'narrow-project';
// Wider than 32 characters of the ledger's text at any font the page uses.
const kLeastCommandWidthPx = 180;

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
  await page.setViewportSize(viewport);
}

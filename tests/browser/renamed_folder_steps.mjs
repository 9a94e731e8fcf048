// The selected, watched project's folder renamed outside the program (`mv`), with Claude Code
// connected there: the project bar says the folder is missing without a reload, and so does the
// Projects panel entered then, whatever its list read before; a reload keeps the
// project selected and says it again, with "Link folder…" in the bar; "Delete project…" says that
// nothing can be changed in the missing folder and that the project is kept while agents were
// connected there, and the refused deletion says the folder is gone; linking the renamed folder
// there makes the project active and watched again at once (the bar stops saying the folder is
// missing as the link's toast comes), and Claude Code's installed
// SessionStart hook, run in the renamed folder as Claude Code runs it, hands it the project's
// context and its session id.
//
// `t` carries the page test's helpers: check, until, shot and api (the page's own API call).
import { spawnSync } from 'node:child_process';
import { readFileSync, renameSync } from 'node:fs';
import { join } from 'node:path';

const kSession = 'renamed-folder-session';

// What the SessionStart commands installed in the folder print for Claude Code, run as it runs them.
function sessionStartOutput(folder, home) {
  const settings = JSON.parse(readFileSync(join(folder, '.claude', 'settings.json'), 'utf8'));
  const input = JSON.stringify({ session_id: kSession, cwd: folder, hook_event_name: 'SessionStart', source: 'startup' });
  return (settings.hooks?.SessionStart ?? [])
    .flatMap((group) => (group.hooks ?? []).map((hook) => hook.command))
    .map((command) => spawnSync('sh', ['-c', command], { cwd: folder, env: home.env, input, timeout: 15_000, encoding: 'utf8' }).stdout ?? '')
    .join('');
}

// The Projects panel's deletion of the project while its folder is missing: the dialog's words and
// the refusal are true of a folder gone with its agents connected, and the project stays.
async function deleteWhileMissingSteps(page, projectId, folder, t) {
  const name = ((await page.textContent('.project-bar .project-name')) ?? '').trim();
  await page.click('nav button[data-panel="projects"]');
  await page.click(`.projects-list [data-project-name="${name}"]`);
  await page.click('.projects-detail button:has-text("Delete project…")');
  const confirm = page.locator('.projects-delete-confirm');
  const words = ((await confirm.textContent({ timeout: 10_000 }).catch(() => '')) ?? '').replace(/\s+/g, ' ');
  t.check('"Delete project…" says the missing folder can be changed in no way, and the project is kept while agents were connected there',
    words.includes(`Its folder is not at ${folder} any more`) && words.includes('the project is kept until you link the folder where it is now')
      && !words.includes('disconnects the agents of its folder') && (await confirm.getByRole('button', { name: 'Link folder…' }).count()) === 1,
    words);
  await t.shot('browser-renamed-folder-delete.png');
  await confirm.getByRole('button', { name: 'Delete for good' }).click();
  const refusal = page.locator('.notice', { hasText: "The project wasn't deleted" });
  const said = ((await refusal.textContent({ timeout: 10_000 }).catch(() => '')) ?? '');
  t.check('the refused deletion says the folder is not there any more, not that another folder stands at its path',
    said.includes(`${folder} is not there any more`) && !said.includes('now stands at its path'), said);
  const kept = await t.api('GET', `/api/v1/internal/project/${projectId}`);
  t.check('and the project is kept', kept.status === 200, String(kept.status));
  await confirm.getByRole('button', { name: 'Cancel' }).click().catch(() => {});
}

export async function renamedFolderSteps(page, home, folder, t) {
  const projectId = await page.getAttribute('.project-bar .project-name', 'data-project-id');
  const chip = (text) => page.locator(`.project-bar .chip[data-activation="${text}"]`);
  t.check('the project is active before its folder is renamed',
    await chip('Active').waitFor({ timeout: 10_000 }).then(() => true, () => false));

  // The Projects panel read its list while the folder was there.
  const name = ((await page.textContent('.project-bar .project-name')) ?? '').trim();
  const listed = page.locator(`.projects-list li:has([data-project-name="${name}"]) .badge`).first();
  await page.click('nav button[data-panel="projects"]');
  await listed.waitFor({ timeout: 10_000 }).catch(() => null);
  const panelBefore = await page.getAttribute('main', 'data-panel');
  await page.click('nav button[data-panel="dashboard"]');

  const moved = `${folder}-moved`;
  renameSync(folder, moved);
  const said = await chip('Folder missing').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the bar says the folder is missing, without a reload', said && (await chip('Active').count()) === 0,
    (await page.textContent('.project-bar')) ?? '');
  t.check('and no longer says what the activation caught up', (await page.locator('.project-bar .chip.reconciled').count()) === 0);
  await page.click('nav button[data-panel="projects"]');
  const reach = await listed.textContent({ timeout: 10_000 }).catch(() => null);
  t.check('entering Projects then says the folder is unreachable, as the bar does, not what the list read before',
    panelBefore === 'projects' && (reach?.startsWith('Folder unreachable') ?? false), String(reach));
  await page.click('nav button[data-panel="dashboard"]');

  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
  const kept = await chip('Folder missing').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a reload keeps the project selected and says its folder is missing',
    kept && (await page.getAttribute('.project-bar .project-name', 'data-project-id')) === projectId,
    (await page.textContent('.project-bar')) ?? '');
  await deleteWhileMissingSteps(page, projectId, folder, t);

  const link = page.locator('.project-bar button:has-text("Link folder…")');
  t.check('the bar offers to link the folder where it is now', (await link.count()) === 1);
  await t.shot('browser-renamed-folder-missing.png');

  await link.click();
  await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 });
  await page.fill('[role="dialog"] input[aria-label="Folder"]', moved);
  await page.click('[role="dialog"] button:has-text("Choose")');
  await page.locator('.notice', { hasText: 'Project folder linked' }).waitFor({ timeout: 15_000 }).catch(() => null);
  const beside = (await page.textContent('.project-bar')) ?? '';
  t.check('beside the toast "Project folder linked" the bar no longer says the folder is missing', !beside.includes('Folder missing'), beside);
  const active = await chip('Active').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('linked again from the bar, the project is active', active, (await page.textContent('.project-bar')) ?? '');
  const watched = await t
    .until('the program to watch the renamed folder', async () => {
      const answer = await (await t.api('GET', '/api/v1/internal/active-project')).json();
      return answer.active_project_id === projectId && answer.root_reachable === true;
    }, 10_000)
    .then(() => true, () => false);
  t.check('and the program watches the renamed folder', watched);
  const printed = sessionStartOutput(moved, home);
  t.check('Claude Code\'s installed SessionStart hook in the renamed folder prints the project\'s context at once',
    printed.includes('Kestrune Project Ground Truth') && printed.includes(`Your Kestrune agent session id is ${kSession}`), printed.slice(0, 300));
  await t.shot('browser-renamed-folder-linked.png');
}

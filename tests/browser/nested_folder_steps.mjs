// A project linked from the page to a folder inside another project's folder: the link stands (a
// package of a larger repository may be a project of its own), and the page says which project's
// folder it lies in and that while that project is active its changes are recorded there.
//
// `t` carries the page test's helpers: sql, check, until, shot and api (the page's own API call).
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';

const kProject = 'nested-project';
const kName = 'Nested project';

export async function nestedFolderSteps(page, home, outer, t) {
  const inside = join(outer, 'packages', 'inner');
  mkdirSync(inside, { recursive: true });
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', '${kName}', 'goal');`);
  await page.click('nav button[data-panel="projects"]');
  const listed = page.locator(`.projects-list [data-project-name="${kName}"]`);
  // The list reads its projects again every few seconds.
  await listed.waitFor({ timeout: 15_000 });
  await listed.click();
  const card = page.locator('.project-folder-card');
  await card.getByRole('button', { name: 'Link folder…' }).click({ timeout: 10_000 });
  await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 });
  await page.fill('[role="dialog"] input[aria-label="Folder"]', inside);
  await page.click('[role="dialog"] button:has-text("Choose")');
  const notice = page.locator('.notice', { hasText: "This folder nests with another project's" });
  const words = ((await notice.textContent({ timeout: 10_000 }).catch(() => '')) ?? '');
  t.check('linking a folder inside another project\'s folder says whose folder it lies in and what that means',
    words.includes('This folder is inside the folder of project') && words.includes(outer) && words.includes('recorded as that project\'s'), words);
  const linked = await t.until('the link to stand', async () => {
    const answer = await t.api('GET', `/api/v1/internal/project/${kProject}/repo-connection`);
    return answer.status === 200 && (await answer.json()).path === inside;
  }, 10_000).then(() => true, () => false);
  t.check('and the folder is linked all the same', linked);
  await t.shot('browser-nested-folder.png');
  await notice.getByRole('button', { name: 'Dismiss' }).click().catch(() => {});
}

// Two tabs of the page in one browser: the program watches one project and holds one session for
// both, so a project selected in one tab is the other's too, and a sign-out in one signs the other
// out, each without a reload.
import { rmSync } from 'node:fs';
import { startGateway } from './keyring_account_steps.mjs';

export async function twoTabsSteps(browser, { makeHome, startProgram, sql, check }) {
  const home = makeHome();
  const gateway = await startGateway();
  home.env.KESTRUNE_GATEWAY_URL = gateway.base;
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  let program = null;
  try {
    program = await startProgram(home);
    sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('tab-one', 'Tab one', 'g'), ('tab-two', 'Tab two', 'g');`);
    const stored = await fetch(`http://127.0.0.1:${program.port}/ipc/store_session_token`, {
      method: 'POST',
      headers: { 'X-Kestrune-Ipc': program.secret },
      body: JSON.stringify({ token: 'two-tabs-session' }),
    });
    check('a session is stored for the two tabs', stored.status === 200, String(stored.status));
    const address = `http://127.0.0.1:${program.port}/#ipc=${program.secret}`;
    const [first, second] = [await context.newPage(), await context.newPage()];
    for (const tab of [first, second]) {
      await tab.goto(address);
      await tab.waitForSelector('.app', { timeout: 20_000 });
    }
    const select = async (tab, id) => {
      await tab.keyboard.press('Control+p');
      await tab.fill('input[aria-label="Project id"]', id);
      await tab.press('input[aria-label="Project id"]', 'Enter');
      await tab.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
    };
    const shows = (tab, id) => tab.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 }).then(() => true, () => false);
    await select(first, 'tab-one');
    check('a project selected in one tab is selected in the other', await shows(second, 'tab-one'));
    await select(second, 'tab-two');
    check('and the other way round', await shows(first, 'tab-two'));

    const account = async (tab) => {
      await tab.keyboard.press('Control+0');
      await tab.click('main [role="tab"]:has-text("Account")');
    };
    await account(first);
    await account(second);
    const signOut = (tab) => tab.locator('main button:has-text("Sign out")');
    check('both tabs are signed in', await signOut(second).waitFor({ timeout: 15_000 }).then(() => true, () => false));
    await signOut(first).waitFor({ timeout: 15_000 });
    await signOut(first).click();
    const followed = await second.locator('.signed-out-words').waitFor({ timeout: 10_000 }).then(() => true, () => false);
    check('a sign-out in one tab signs the other out', followed && (await signOut(second).count()) === 0);
    const cleared = await second.locator('.project-name[data-project-id="tab-two"]').waitFor({ state: 'detached', timeout: 10_000 })
      .then(() => true, () => false);
    check('and leaves no project selected there, as in the tab that signed out', cleared);
  } finally {
    await context.close();
    await program?.stop();
    gateway.server.close();
    rmSync(home.root, { recursive: true, force: true });
  }
}

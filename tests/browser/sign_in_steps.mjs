// Browser sign-in from the Account area: the button disabled with its reason where no sign-in
// service is set up; then, on a program of its own pointed at a stand-in sign-in service on
// loopback, "Sign in" waits for the browser and offers Cancel, which ends it at once; a second
// "Sign in" completes, the account shows as signed in and stays so across a
// restart (and says why it is signed out where the session's key cannot be had), an ended session brings the "Sign in again" banner, and "Sign out" returns to signed out
// at once. The browser's part (the provider's redirect back to the program) is played by the test,
// from the address the program handed to its opener.
import { spawnSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';

const kClientId = 'BrowserClient123';

function base64url(text) {
  return Buffer.from(text).toString('base64').replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, '');
}

// The sign-in service's token and revocation endpoints, and a gateway that refuses every bearer
// as expired. Each token request takes the next queued answer; with none left it answers 503.
function startProvider() {
  const answers = [];
  const grants = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => (body += chunk));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      if (path === '/oauth/token') {
        grants.push(new URLSearchParams(body).get('grant_type'));
        const answer = answers.shift() ?? { status: 503, body: '' };
        res.writeHead(answer.status, { 'content-type': 'application/json' });
        res.end(answer.body);
        return;
      }
      if (path === '/v1/receipts/zerk-eval') {
        res.writeHead(401, { 'content-type': 'application/json' });
        res.end('{"error":{"code":"UNAUTHORIZED","message":"token expired"}}');
        return;
      }
      res.writeHead(path === '/oauth/revoke' ? 200 : 404);
      res.end();
    });
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => done({ server, answers, grants, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

export async function signInSteps(mainPage, browser, { makeHome, startProgram, startProxy, serveDist, check, until, artefacts }) {
  // Where no sign-in service is configured the button says why it cannot be used.
  await mainPage.keyboard.press('Control+0');
  await mainPage.click('main [role="tab"]:has-text("Account")');
  const blocked = mainPage.locator('.sign-in button');
  await blocked.waitFor({ timeout: 10_000 });
  check('without a sign-in service the Sign in button is disabled', await blocked.isDisabled());
  const reason = (await mainPage.textContent('.sign-in-blocked').catch(() => '')) ?? '';
  check('the disabled button says why', reason.includes('KESTRUNE_CLERK_FRONTEND_API'), reason);
  check('and names both kinds of address the setting takes', reason.includes('https address') && reason.includes('http address on this machine'), reason);

  const provider = await startProvider();
  const home = makeHome();
  const opened = join(home.root, 'opened-url');
  const launcher = join(home.root, 'launcher.sh');
  writeFileSync(launcher, `#!/bin/sh\nprintf '%s' "$1" > "${opened}.part" && mv "${opened}.part" "${opened}"\n`);
  chmodSync(launcher, 0o700);
  Object.assign(home.env, {
    KESTRUNE_CLERK_FRONTEND_API: provider.base,
    KESTRUNE_CLERK_OAUTH_CLIENT_ID: kClientId,
    KESTRUNE_OPENER: launcher,
    KESTRUNE_GATEWAY_URL: provider.base,
  });
  let program = await startProgram(home);
  let proxy = null;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const shot = (name) => page.screenshot({ path: join(artefacts, name) });
  const origin = async () => {
    if (!serveDist) return `http://127.0.0.1:${program.port}`;
    proxy?.close();
    proxy = await startProxy(resolve(serveDist), program.port);
    return `http://127.0.0.1:${proxy.address().port}`;
  };
  const openAccount = async () => {
    await page.goto('about:blank');
    await page.goto(`${await origin()}/#ipc=${program.secret}`);
    await page.waitForSelector('.app', { timeout: 20_000 });
    await page.keyboard.press('Control+0');
    await page.click('main [role="tab"]:has-text("Account")');
  };
  try {
    await openAccount();
    const button = page.locator('.sign-in button').first();
    await until('the Sign in button to be usable', async () => !(await button.isDisabled()), 10_000);
    // A sign-in the developer gives up on is cancelled from the page at once, not after five minutes.
    await button.click();
    await page.waitForSelector('.sign-in[data-sign-in="waiting"]', { timeout: 10_000 });
    const waitingWords = (await page.textContent('.sign-in [role="status"]').catch(() => '')) ?? '';
    check('while the sign-in service is asked, the page claims no browser tab has opened',
      !waitingWords.includes('tab that opened') && waitingWords.includes('finish signing in there'), waitingWords);
    await until('the program to open the browser', () => existsSync(opened), 10_000);
    const cancelledAt = Date.now();
    await page.click('.sign-in-cancel');
    await page.waitForSelector('.sign-in[data-sign-in="failed"]', { timeout: 10_000 });
    const cancelWords = (await page.textContent('.sign-in-error').catch(() => '')) ?? '';
    check('Cancel ends the sign-in at once and says so', cancelWords.includes('Sign-in was cancelled.') && Date.now() - cancelledAt < 5_000,
      `${cancelWords} after ${Date.now() - cancelledAt} ms`);
    const cancelNotice = await page.locator('.notice:has-text("Sign-in cancelled")').waitFor({ timeout: 10_000 }).then(() => true, () => false);
    check('a cancelled sign-in is told as cancelled, not as failed',
      cancelNotice && (await page.locator('.notice:has-text("Sign-in failed")').count()) === 0);
    await shot('browser-sign-in-cancelled.png');
    rmSync(opened);

    await button.click();
    await page.waitForSelector('.sign-in[data-sign-in="waiting"]', { timeout: 10_000 });
    check('while the browser is out, the button says it waits for it', (await button.textContent()) === 'Waiting for the browser…',
      String(await button.textContent()));
    await shot('browser-sign-in-waiting.png');

    // The browser step: the provider sends the browser back to the program's loopback address.
    await until('the program to open the browser', () => existsSync(opened), 10_000);
    const url = new URL(readFileSync(opened, 'utf8'));
    const claims = { iss: provider.base, aud: kClientId, exp: Math.floor(Date.now() / 1000) + 600, nonce: url.searchParams.get('nonce') };
    provider.answers.push({
      status: 200,
      body: JSON.stringify({ access_token: 'browser-access', refresh_token: 'browser-refresh', expires_in: 3600,
        id_token: `eyJhbGciOiJSUzI1NiJ9.${base64url(JSON.stringify(claims))}.c2ln` }),
    });
    const back = await fetch(`${url.searchParams.get('redirect_uri')}?code=browser-code&state=${url.searchParams.get('state')}`);
    const backPage = await back.text();
    check('the browser tab says the sign-in worked', back.status === 200 && backPage.includes('<h2>Signed in</h2>'), `${back.status} ${backPage}`);

    const signOut = page.locator('main button:has-text("Sign out")');
    check('the Account area shows the developer signed in', await signOut.waitFor({ timeout: 15_000 }).then(() => true, () => false));
    await shot('browser-signed-in.png');

    await program.stop();
    program = await startProgram(home);
    await openAccount();
    check('the signed-in state survives a restart', await signOut.waitFor({ timeout: 15_000 }).then(() => true, () => false));

    // Started where the key the session was sealed with cannot be had: the Account area says why it
    // is signed out; with the key back, the same stored session opens again.
    const key = join(home.env.XDG_DATA_HOME, 'kestrune-keystore', 'kestrune', 'auth-encryption-key');
    await program.stop();
    renameSync(key, `${key}.away`);
    program = await startProgram(home);
    await openAccount();
    const reasonShown = await page.locator('.session-reason').waitFor({ timeout: 15_000 }).then(
      () => page.textContent('.session-reason'), () => null);
    check('a session sealed with a key this run lacks says to sign in again and why',
      reasonShown === 'Sign in again: the key your session was sealed with is not available here.', String(reasonShown));
    await shot('browser-session-key-missing.png');

    // The file store's note says the desktop keyring holds the session's key, out of this run's
    // reach: the Account area says the key is there and what brings the session back.
    await program.stop();
    writeFileSync(`${key}@keyring`, 'kept in the desktop keyring (Secret Service)\n', { mode: 0o600 });
    program = await startProgram(home);
    await openAccount();
    const whereabouts = await page.locator('.session-reason').waitFor({ timeout: 15_000 }).then(
      () => page.textContent('.session-reason'), () => null);
    check('a session sealed with the keyring\'s key says the key is in the keyring and what brings it back',
      whereabouts === 'The key your session was sealed with is in the desktop keyring, which this run cannot reach without a desktop session: start Kestrune in your desktop session, or sign in again.',
      String(whereabouts));
    await program.stop();
    rmSync(`${key}@keyring`, { force: true });
    rmSync(key, { force: true });
    renameSync(`${key}.away`, key);
    program = await startProgram(home);
    await openAccount();
    check('with its key back the stored session opens again', await signOut.waitFor({ timeout: 15_000 }).then(() => true, () => false));

    // The gateway refuses the bearer as expired and the sign-in service refuses its renewal: the session ends.
    provider.answers.push({ status: 400, body: '{"error":"invalid_grant"}' });
    const ipc = (command) =>
      fetch(`http://127.0.0.1:${program.port}/ipc/${command}`, { method: 'POST', headers: { 'X-Kestrune-Ipc': program.secret } }).then((r) => r.json());
    const call = await fetch(`http://127.0.0.1:${program.port}/api/v1/internal/receipts/zerk-eval`, {
      method: 'POST',
      headers: {
        'Content-Type': 'application/json',
        'X-Kestrune-Local-Token': await ipc('get_local_api_token'),
        'X-Kestrune-UI-Capability': await ipc('get_ui_capability'),
      },
      body: '{}',
    });
    check('a gateway call with a refused renewal answers 401', call.status === 401, `${call.status} ${await call.text()}`);
    const banner = page.locator('.banner.session-expired');
    check('an ended session shows the banner', await banner.waitFor({ timeout: 15_000 }).then(() => true, () => false));
    const again = banner.locator('button:has-text("Sign in again")');
    check('the banner offers to sign in again', (await again.count()) === 1 && !(await again.isDisabled()));
    await shot('browser-session-expired.png');
    check('the Account area is signed out once the session ended',
      await page.locator('.sign-in button:has-text("Sign in")').first().waitFor({ timeout: 10_000 }).then(() => true, () => false));

    // Signed in once more (the banner's button), then signed out from the Account card.
    writeFileSync(opened, '');
    await again.click();
    const url2 = await until('the second sign-in to open the browser', () => {
      const text = readFileSync(opened, 'utf8');
      return text ? new URL(text) : null;
    }, 10_000);
    const claims2 = { ...claims, exp: Math.floor(Date.now() / 1000) + 600, nonce: url2.searchParams.get('nonce') };
    provider.answers.push({
      status: 200,
      body: JSON.stringify({ access_token: 'browser-access-2', expires_in: 3600, id_token: `e30.${base64url(JSON.stringify(claims2))}.` }),
    });
    await fetch(`${url2.searchParams.get('redirect_uri')}?code=browser-code-2&state=${url2.searchParams.get('state')}`);
    check('signing in again clears the banner', await banner.waitFor({ state: 'detached', timeout: 15_000 }).then(() => true, () => false));
    await signOut.waitFor({ timeout: 15_000 });
    // A project with a folder is selected and watched when the developer signs out.
    const folder = join(home.root, 'watched-repo');
    mkdirSync(folder, { recursive: true });
    spawnSync('git', ['init', '-q', folder]);
    const headers = {
      'Content-Type': 'application/json',
      'X-Kestrune-Local-Token': await ipc('get_local_api_token'),
      'X-Kestrune-UI-Capability': await ipc('get_ui_capability'),
    };
    const internal = (method, path, body) =>
      fetch(`http://127.0.0.1:${program.port}/api/v1/internal${path}`, { method, headers, body: body === undefined ? undefined : JSON.stringify(body) })
        .then((answer) => answer.json());
    const watched = await internal('POST', '/project', { name: 'Watched', goal_statement: 'watched while signed in' });
    await internal('POST', '/import/connect', { project_id: watched.id, path: folder });
    await page.keyboard.press('Control+p');
    await page.fill('input[aria-label="Project id"]', watched.id);
    await page.press('input[aria-label="Project id"]', 'Enter');
    check('the selected project is watched before the sign-out',
      await page.locator('.project-bar [data-activation="Active"]').waitFor({ timeout: 15_000 }).then(() => true, () => false));
    await page.click('main [role="tab"]:has-text("Account")');
    const started = Date.now();
    await signOut.click();
    const out = await page.locator('.sign-in button:has-text("Sign in")').waitFor({ timeout: 5_000 }).then(() => true, () => false);
    check('"Sign out" returns to signed out at once', out, `${Date.now() - started} ms`);
    check('no token is left behind', (await ipc('get_session_token')) === null);
    const stoppedWords = (await page.textContent('main .watching-stopped').catch(() => '')) ?? '';
    check('signed out, the Account card says watching stopped and how to start it again',
      stoppedWords.includes('Signing out stopped watching “Watched”') && stoppedWords.includes('select a project again'), stoppedWords);
    check('the project bar says watching stopped', (await page.locator('.project-bar .watching-stopped').count()) === 1);
    const active = await until('the program to stop watching', async () => {
      const answer = await internal('GET', '/active-project');
      return answer.active_project_id === null ? answer : null;
    }, 10_000).catch(() => null);
    check('the program watches nothing since', active !== null);
    await shot('browser-signed-out-watching-stopped.png');

    // A refused authorization ends the wait with the reason in words.
    writeFileSync(opened, '');
    await page.locator('.sign-in button:has-text("Sign in")').click();
    const url3 = await until('the third sign-in to open the browser', () => {
      const text = readFileSync(opened, 'utf8');
      return text ? new URL(text) : null;
    }, 10_000);
    await fetch(`${url3.searchParams.get('redirect_uri')}?error=access_denied&state=${url3.searchParams.get('state')}`);
    const words = await page.waitForSelector('.sign-in-error', { timeout: 10_000 }).then((e) => e.textContent()).catch(() => null);
    check('a refused sign-in is explained in words', words === 'Sign-in was cancelled in the browser.', String(words));
    await shot('browser-sign-in-refused.png');

    // A token exchange the service refuses: its reason in words, never its raw answer.
    writeFileSync(opened, '');
    await page.locator('.sign-in button:has-text("Sign in")').click();
    const url4 = await until('the fourth sign-in to open the browser', () => {
      const text = readFileSync(opened, 'utf8');
      return text ? new URL(text) : null;
    }, 10_000);
    provider.answers.push({ status: 400, body: '{"error":"invalid_grant","error_description":"The code has expired."}' });
    await fetch(`${url4.searchParams.get('redirect_uri')}?code=stale-code&state=${url4.searchParams.get('state')}`);
    await until('the sign-in to end', async () => (await page.getAttribute('.sign-in', 'data-sign-in')) === 'failed', 10_000).catch(() => null);
    const refusedWords = (await page.textContent('.sign-in-error').catch(() => '')) ?? '';
    check('a refused token exchange says the service\'s reason, not its raw answer',
      refusedWords === 'The sign-in service refused to complete the sign-in (400: The code has expired.). Try again.', refusedWords);
    check('the sign-in service saw the grants in order',
      provider.grants.join(',') === 'authorization_code,refresh_token,authorization_code,authorization_code', provider.grants.join(','));
  } finally {
    await page.close();
    proxy?.close();
    provider.server.close();
    await program.stop();
    rmSync(home.root, { recursive: true, force: true });
  }
}

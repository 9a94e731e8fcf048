// The Account area while the desktop keyring that holds the session's key goes away and comes back,
// on a session bus of the test's own with a real gnome-keyring for the program's home (a bus that
// starts no service by itself, as a desktop without one installed for it): signed in while the run
// can open the session; the keyring's daemon ended, the area says this run cannot open the session
// and that starting the keyring helps; the keyring started again, the same page is signed in once
// more, without a reload; the keyring's collection deleted, it says the key went with it. A shared
// project whose device keys the keyring holds says the same of them on each road. Skipped where
// dbus-daemon or gnome-keyring is not installed.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';

const kNotRunning =
  'Your session needs the desktop keyring, which is not running in this desktop session, so this run cannot open it: start the keyring (gnome-keyring-daemon) and Kestrune takes the session back, or sign in again.';
const kCollectionGone =
  "The key your session was sealed with was kept in the desktop keyring's collection, which is gone: sign in again.";
const kDeviceKeysNotRunning =
  'Its device keys are in the desktop keyring, which is not running in this desktop session: start the keyring (gnome-keyring-daemon) and Kestrune takes them back.';
const kDeviceKeysGone =
  "Its device keys were kept in the desktop keyring's collection, which is gone, and they went with it: once the keyring has a collection again (start it anew), Kestrune makes this device new keys.";
const kBusConfig =
  '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN" "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
  '<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen><auth>EXTERNAL</auth>' +
  '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy></busconfig>\n';

const onPath = (tool) => spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0;

// A session bus that starts no service by itself; its address once it listens.
function startBus(root) {
  const config = join(root, 'session-bus.conf');
  writeFileSync(config, kBusConfig);
  const bus = spawn('dbus-daemon', [`--config-file=${config}`, '--nofork', '--nopidfile', '--print-address=1'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((done) => {
    let out = '';
    bus.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.includes('\n')) done({ bus, address: out.slice(0, out.indexOf('\n')) });
    });
    bus.on('exit', () => done({ bus, address: '' }));
  });
}

// A gateway that knows the developer by any bearer.
export function startGateway() {
  const server = createServer((req, res) => {
    res.writeHead(200, { 'content-type': 'application/json' });
    res.end(JSON.stringify({ email: 'keyring-dev@example.com' }));
  });
  return new Promise((done) => server.listen(0, '127.0.0.1', () => done({ server, base: `http://127.0.0.1:${server.address().port}` })));
}

export async function keyringAccountSteps(browser, { makeHome, startProgram, sql, check, artefacts }) {
  const missing = ['dbus-daemon', 'gnome-keyring-daemon', 'gdbus'].filter((tool) => !onPath(tool));
  if (missing.length) {
    console.log(`# skipped the keyring's Account steps: ${missing.join(', ')} not installed (Debian: dbus, gnome-keyring)`);
    return;
  }
  const home = makeHome();
  const { bus, address } = await startBus(home.root);
  const gateway = await startGateway();
  const desktop = (command) =>
    spawnSync('sh', ['-c', command], { env: { ...home.env, DBUS_SESSION_BUS_ADDRESS: address }, encoding: 'utf8' }).status === 0;
  const startKeyring = () =>
    desktop('printf throwaway | gnome-keyring-daemon --replace --unlock --components=secrets >/dev/null 2>&1 && ' +
      'gdbus wait --session --timeout 30 org.freedesktop.secrets');
  // The daemon that serves the Secret Service on this bus, and no other on the machine.
  const endKeyring = () =>
    desktop('pid=$(gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus ' +
      '--method org.freedesktop.DBus.GetConnectionUnixProcessID org.freedesktop.secrets | sed "s/.* \\([0-9]*\\),.*/\\1/") && ' +
      'kill "$pid" && while kill -0 "$pid" 2>/dev/null; do sleep 0.05; done');
  let program = null;
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  try {
    if (!address || !startKeyring()) {
      check('a session bus with a keyring starts for the keyring steps', false, address || 'no bus');
      return;
    }
    Object.assign(home.env, { DBUS_SESSION_BUS_ADDRESS: address, KESTRUNE_GATEWAY_URL: gateway.base });
    program = await startProgram(home);
    // The session as a sign-in stores it, sealed with a key the keyring alone holds.
    const stored = await fetch(`http://127.0.0.1:${program.port}/ipc/store_session_token`, {
      method: 'POST',
      headers: { 'X-Kestrune-Ipc': program.secret },
      body: JSON.stringify({ token: 'keyring-session' }),
    });
    check('a session is stored with the keyring', stored.status === 200, `${stored.status} ${await stored.text()}`);
    // A shared project, offline as a stopped engine leaves it, whose device keys the keyring holds
    // (the file store's note beside them, as a run that made them there leaves it).
    sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('keyring-shared', 'Keyring shared', 'g');
      INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, role_cache)
        VALUES ('keyring-shared', 'cloud-keyring', 'org', 'offline', 'editor');`);
    const keys = join(home.env.XDG_DATA_HOME, 'kestrune-keystore', 'kestrune');
    mkdirSync(keys, { recursive: true, mode: 0o700 });
    writeFileSync(join(keys, 'sync-sign-key@keyring'), 'kept in the desktop keyring (Secret Service)\n', { mode: 0o600 });
    const openAccount = async () => {
      await page.keyboard.press('Control+0');
      await page.click('main [role="tab"]:has-text("Account")');
    };
    // The project's sharing section names why its device keys are away (read afresh on each open).
    const deviceKeysReason = async () => {
      await page.reload();
      await page.waitForSelector('.app', { timeout: 20_000 });
      await page.click('nav button[data-panel="projects"]');
      await page.click('.projects-list [data-project-name="Keyring shared"]', { timeout: 10_000 });
      const reason = await page.locator('.project-section-sharing [data-offline-reason="device_keys_out_of_reach"]')
        .waitFor({ timeout: 10_000 }).then(
          () => page.textContent('.project-section-sharing [data-offline-reason="device_keys_out_of_reach"]'), () => null);
      await openAccount();
      return reason?.trim() ?? null;
    };
    await page.goto(`http://127.0.0.1:${program.port}/#ipc=${program.secret}`);
    await page.waitForSelector('.app', { timeout: 20_000 });
    await openAccount();
    const signOut = page.locator('main button:has-text("Sign out")');
    check('with the keyring the Account area is signed in', await signOut.waitFor({ timeout: 15_000 }).then(() => true, () => false));

    check('the keyring daemon ends', endKeyring());
    const reason = await page.locator('.session-reason').waitFor({ timeout: 20_000 }).then(
      () => page.textContent('.session-reason'), () => null);
    check('the keyring gone, the Account area says this run cannot open the session and that starting the keyring helps',
      reason === kNotRunning, String(reason));
    check('and no longer says signed in', (await page.locator('main :text("Signed in as")').count()) === 0);
    const words = await page.textContent('.signed-out-words');
    check('nor that the developer is not signed in: only this run cannot open the session',
      words?.startsWith('This run is not signed in.'), String(words));
    await page.screenshot({ path: join(artefacts, 'browser-keyring-not-running.png') });
    const keysAway = await deviceKeysReason();
    check('and the shared project says its device keys wait for the keyring to be started, not unlocked',
      keysAway === kDeviceKeysNotRunning, String(keysAway));

    check('the keyring starts again', startKeyring());
    check('the keyring back, the same page is signed in again', await signOut.waitFor({ timeout: 20_000 }).then(() => true, () => false));

    // As a keyring manager's Delete does: the key goes with the collection, and nothing but a new
    // sign-in brings a session back.
    check('the keyring\'s collection is deleted',
      desktop('gdbus call --session --dest org.freedesktop.secrets --object-path /org/freedesktop/secrets/collection/login ' +
        '--method org.freedesktop.Secret.Collection.Delete >/dev/null'));
    const gone = await page.locator('.session-reason').waitFor({ timeout: 20_000 }).then(
      () => page.textContent('.session-reason'), () => null);
    check('the collection gone, the Account area says the key went with it and to sign in again', gone === kCollectionGone, String(gone));
    const keysGone = await deviceKeysReason();
    check('and the shared project says its device keys went with it, and what makes it new ones', keysGone === kDeviceKeysGone,
      String(keysGone));
  } finally {
    await page.close();
    await program?.stop();
    endKeyring();
    bus.kill();
    gateway.server.close();
    rmSync(home.root, { recursive: true, force: true });
  }
}

// The updater as the page shows it, against a release feed of the test's own: an HTTPS server on
// 127.0.0.1 with a throw-away certificate for "localhost" (openssl) and manifests signed with a
// throw-away minisign key (Debian's minisign), which the program is pointed at by its test-only
// settings. Settings shows the channel, that updates are on and the last check; a check finds a
// newer release, the banner shows it with its notes and date, "Install and restart" shows the
// download's progress and then, for an archive that is not the signed one, why it was refused.
import { spawnSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';

function run(command, args) {
  const done = spawnSync(command, args, { encoding: 'utf8' });
  if (done.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${done.error ?? done.stderr}`);
}

// Starts the feed before the program, which reads the settings `env` gives at its start.
export async function startReleaseFeed(root) {
  const dir = join(root, 'release-feed');
  mkdirSync(dir, { recursive: true });
  const key = join(dir, 'tls.key');
  const cert = join(dir, 'tls.pem');
  run('openssl', ['req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes', '-keyout', key, '-out', cert,
    '-days', '1', '-subj', '/CN=localhost', '-addext', 'subjectAltName=DNS:localhost']);
  run('minisign', ['-G', '-W', '-p', join(dir, 'key.pub'), '-s', join(dir, 'key.sec')]);
  const sign = (bytes) => {
    const file = join(dir, 'signed.bin');
    writeFileSync(file, bytes);
    run('minisign', ['-S', '-s', join(dir, 'key.sec'), '-m', file, '-x', `${file}.minisig`]);
    return readFileSync(`${file}.minisig`).toString('base64');
  };

  const replies = new Map();
  const server = createServer({ key: readFileSync(key), cert: readFileSync(cert) }, (request, response) => {
    const reply = replies.get(request.url);
    if (!reply) {
      response.writeHead(404).end('not here');
      return;
    }
    response.writeHead(200, { 'Content-Length': reply.body.length });
    // A held reply sends its first bytes, and the rest once released: the page's progress bar is
    // seen while the download runs.
    if (!reply.held) {
      response.end(reply.body);
      return;
    }
    const first = Math.ceil(reply.body.length / 8);
    response.write(reply.body.subarray(0, first));
    reply.held.then(() => response.end(reply.body.subarray(first)));
  });
  await new Promise((done) => server.listen(0, '127.0.0.1', done));
  const host = `localhost:${server.address().port}`;
  return {
    env: {
      KESTRUNE_TEST_RELEASE_HOST: host,
      KESTRUNE_TEST_RELEASE_CA: cert,
      KESTRUNE_TEST_UPDATER_PUBKEY: readFileSync(join(dir, 'key.pub')).toString('base64'),
    },
    url: (path) => `https://${host}${path}`,
    // A manifest of `version` signed with the key the program trusts.
    publish(manifest) {
      const bytes = Buffer.from(JSON.stringify(manifest, null, 2));
      replies.set('/latest.json', { body: bytes });
      replies.set('/latest.json.sig', { body: Buffer.from(sign(bytes)) });
    },
    // Serves `body` at `path` held after its first bytes; the answer releases the rest.
    putHeld(path, body) {
      let release;
      const held = new Promise((done) => {
        release = done;
      });
      replies.set(path, { body, held });
      return release;
    },
    sign,
    close: () => server.close(),
  };
}

// `t` carries check, until and shot.
export async function updateSteps(page, feed, t) {
  await page.click('nav button[data-panel="account-auth"]');
  await page.click('main [role="tab"]:has-text("Account")');
  const card = page.locator('section.updates-card');
  const on = await card.locator('[data-updates-on]').getAttribute('data-updates-on', { timeout: 10_000 }).catch(() => null);
  t.check('Settings says that updates are on', on === 'true', String(on));
  const channel = ((await card.locator('[data-update-channel]').textContent().catch(() => null)) ?? '').trim();
  t.check('Settings shows the update channel', channel === 'Prod', channel);

  const archivePath = '/v1.0.9/kestrune-linux-x86_64.zip';
  const signed = randomBytes(64 * 1024);
  const delivered = randomBytes(64 * 1024);
  const releaseArchive = feed.putHeld(archivePath, delivered);
  feed.publish({
    version: '1.0.9',
    notes: 'Faster checks',
    pub_date: '2026-12-01T10:00:00Z',
    platforms: { 'linux-x86_64': { url: feed.url(archivePath), signature: feed.sign(signed) } },
  });
  await card.locator('button:has-text("Check now")').click();
  const banner = page.locator('.update-banner[data-update-version="1.0.9"]');
  const shown = await banner.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  const words = (await banner.textContent().catch(() => null)) ?? '';
  t.check('the banner offers the newer version with its notes and date',
    shown && words.includes('1.0.9') && words.includes('Faster checks') && (await banner.locator('time[datetime="2026-12-01T10:00:00Z"]').count()) === 1,
    words);
  const lastCheck = await t.until('the last check in Settings', async () => {
    const text = ((await card.locator('[data-update-last-check]').textContent().catch(() => null)) ?? '').trim();
    return text.includes('a newer version was found') ? text : null;
  }, 10_000).catch(() => null);
  t.check('Settings shows the last check', lastCheck !== null);
  await t.shot('browser-update-offered.png');

  // The archive served is not the one that was signed: progress, then the refusal in words.
  await banner.locator('button:has-text("Install and restart")').click();
  const progressed = await banner.locator('progress').waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('"Install and restart" shows the download\'s progress bar', progressed);
  await t.shot('browser-update-downloading.png');
  releaseArchive();
  const failure = banner.locator('.update-failure');
  const failed = await failure.waitFor({ timeout: 20_000 }).then(() => true, () => false);
  const failureText = (await failure.textContent().catch(() => null)) ?? '';
  t.check('an archive that is not the signed one is refused in words',
    failed && failureText.includes('release signature rejected: The signature verification failed'), failureText);
  t.check('the offer stays for a retry', (await banner.locator('button:has-text("Install and restart")').count()) === 1);
  await t.shot('browser-update-refused.png');

  // A release no newer than this one withdraws the offer, and the banner goes.
  feed.publish({ version: '1.0.8', platforms: { 'linux-x86_64': { url: feed.url(archivePath), signature: feed.sign(signed) } } });
  await card.locator('button:has-text("Check now")').click();
  const gone = await page.locator('.update-banner').waitFor({ state: 'detached', timeout: 15_000 }).then(() => true, () => false);
  t.check('a check that finds nothing newer takes the banner away', gone);
}

// The first start on a main database a version before the small pages left with 4 KiB pages, as
// the user sees it, in a home of its own:
// - the page opened during the conversion says what runs and how far it is, then opens as usual;
// - on a disk without room for the copy, the program does not try, and the page says which
//   database keeps its old pages and what it lacks;
// - on a disk too full to open the database at all (a small file system mounted over the data
//   folder, so only where the test may mount one: as root, as CI runs it), the page says the disk
//   is full, where, and the room a start needs.
//
// `t` carries the page test's helpers: makeHome, startProgram, sqlite (its path), check, until,
// artefact.
import { spawnSync } from 'node:child_process';
import { copyFileSync, mkdtempSync, rmSync, statfsSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kAppId = 'dev.kestrune.desktop';
// Enough rows that the conversion takes a second or two: the page asks every half second.
const kLedgerRows = 150_000;

// The old page size is set while the file is still small, and the rows go in after: a VACUUM of the
// filled file to change it cost twice the CPU of the whole seed otherwise.
const seedOldFile = `
PRAGMA journal_mode = DELETE; PRAGMA page_size = 4096; VACUUM;
INSERT INTO project (id, name, goal_statement) VALUES ('old', 'Old', '');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ${kLedgerRows})
  INSERT INTO write_ledger (id, project_id, session_id, tool, path, blob_oid, kind, ts, worktree_root, path_raw)
  SELECT lower(hex(randomblob(16))), 'old', 'seed-' || (i % 20), 'Edit', 'src/f' || (i % 2000) || '.ts',
         printf('%040x', i), 'file', strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-5 days', '+' || i || ' seconds'),
         '/nowhere', 'src/f' || (i % 2000) || '.ts' FROM n;
PRAGMA journal_mode = WAL;`;

export async function pageConversionSteps(browser, t) {
  const home = t.makeHome();
  const db = join(home.env.XDG_DATA_HOME, kAppId, '.kestrune', 'kestrune.db');
  const oldCopy = join(home.root, 'old-pages.db');
  let program = await t.startProgram(home);
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  try {
    await program.stop();
    const seeded = spawnSync(t.sqlite, ['-bail', db, seedOldFile], { encoding: 'utf8' });
    if (seeded.status !== 0) throw new Error(`${t.sqlite} ${db}: ${seeded.stderr}`);
    copyFileSync(db, oldCopy);

    program = await t.startProgram(home, { booted: false });
    let page = await context.newPage();
    await page.goto(`http://127.0.0.1:${program.port}/#ipc=${program.secret}`);
    const converting = page.locator('#boot-splash[data-state="converting"]');
    const said = await converting.waitFor({ timeout: 20_000 }).then(() => true, () => false);
    const text = said ? ((await converting.textContent()) ?? '') : ((await page.textContent('body')) ?? '');
    t.check('the page opened during a conversion says which database is converted', said && text.includes('kestrune.db'), text);
    t.check('the page says how far the conversion is', /so far/.test(text), text);
    await page.screenshot({ path: t.artefact('browser-converting.png') });
    const opened = await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 60_000 }).then(() => true, () => false);
    t.check('the page opens once the conversion is done', opened);
    await program.stop();

    // The same old file on a disk it reads as larger than the free space: a hole past its pages.
    copyFileSync(oldCopy, db);
    rmSync(`${db}-wal`, { force: true });
    rmSync(`${db}-shm`, { force: true });
    const disk = statfsSync(join(home.env.XDG_DATA_HOME, kAppId, '.kestrune'));
    const free = disk.bavail * disk.bsize;
    truncateSync(db, free + Math.floor(free / 2) + 2 ** 30);
    program = await t.startProgram(home);
    // A page of its own: the address is the same as before (the remembered port).
    await page.close();
    page = await context.newPage();
    await page.goto(`http://127.0.0.1:${program.port}/#ipc=${program.secret}`);
    await page.waitForSelector('main[data-panel="dashboard"]', { timeout: 30_000 });
    const kept = page.locator('[data-field="pages-kept"]');
    const keptShown = await kept.waitFor({ timeout: 10_000 }).then(() => true, () => false);
    const keptText = keptShown ? ((await kept.textContent()) ?? '') : ((await page.textContent('main')) ?? '');
    t.check('a database left unconverted for want of room is named on the dashboard, with the room it lacks',
      keptShown && keptText.includes('kestrune.db keeps its old page size') && keptText.includes('free on its disk'), keptText);
    const notice = await page.locator('text=kestrune.db keeps its old page size').first().isVisible().catch(() => false);
    t.check('and a notice says so as the page opens', notice);
    await page.screenshot({ path: t.artefact('browser-pages-kept.png') });
    await program.stop();
    await page.close();
    await fullDiskSteps(context, home, t);
  } finally {
    await context.close();
    await program.stop();
    rmSync(home.root, { recursive: true, force: true });
  }
}

// Free bytes a start finds on the full disk: less than one database's shared-memory index.
const kLeftFree = 8 * 1024;

async function fullDiskSteps(context, home, t) {
  if (process.getuid?.() !== 0) {
    console.log('skipped: the full-disk start needs a file system mounted as root');
    return;
  }
  const data = join(home.env.XDG_DATA_HOME, kAppId);
  const aside = mkdtempSync(join(home.root, 'data-aside-'));
  const run = (command, args) => {
    const done = spawnSync(command, args, { encoding: 'utf8' });
    if (done.status !== 0) throw new Error(`${command} ${args.join(' ')}: ${done.stderr}`);
  };
  run('cp', ['-a', '--sparse=always', `${data}/.`, aside]);
  // Room for what the folder holds (its holes take none) and a little more, filled below.
  const held = Number(spawnSync('du', ['-s', '-B1', aside], { encoding: 'utf8' }).stdout.split('\t')[0]);
  const size = Math.ceil((held + 4 * 2 ** 20) / 4096) * 4096;
  const mounted = spawnSync('mount', ['-t', 'tmpfs', '-o', `size=${size},mode=0700`, 'tmpfs', data], { encoding: 'utf8' });
  if (mounted.status !== 0) {
    console.log(`skipped: the full-disk start needs a file system mounted here (${mounted.stderr.trim()})`);
    rmSync(aside, { recursive: true, force: true });
    return;
  }
  let program = null;
  try {
    run('cp', ['-a', '--sparse=always', `${aside}/.`, data]);
    for (const index of ['kestrune.db-shm', 'kestrune.db-wal']) rmSync(join(data, '.kestrune', index), { force: true });
    const disk = statfsSync(data);
    const fill = disk.bavail * disk.bsize - kLeftFree;
    if (fill > 0) writeFileSync(join(data, 'filler'), Buffer.alloc(fill));
    program = await t.startProgram(home, { booted: false });
    const page = await context.newPage();
    await page.goto(`http://127.0.0.1:${program.port}/#ipc=${program.secret}`);
    const failure = page.locator('.boot-failure');
    const shown = await failure.waitFor({ timeout: 20_000 }).then(() => true, () => false);
    const text = shown ? ((await failure.textContent()) ?? '') : ((await page.textContent('body')) ?? '');
    t.check('a start on a full disk says on the page that the disk is full and where',
      shown && text.includes('the disk is full') && text.includes(join(data, '.kestrune')), text);
    t.check('and how much room a start needs and what to do', /needs at least [0-9.]+ MiB free/.test(text) && text.includes('Free some room'), text);
    t.check('and not an input/output error alone', !text.startsWith('database error'), text);
    await page.screenshot({ path: t.artefact('browser-disk-full.png') });
    await page.close();
  } finally {
    if (program) await program.stop();
    spawnSync('umount', ['-l', data]);
    rmSync(aside, { recursive: true, force: true });
  }
}

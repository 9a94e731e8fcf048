// A shared project's sync status in the Projects panel: the list shows its status in words with the
// member's role, a viewer's project fields are off with the reason beside them, and another status
// and role read afresh turn them on again. The rows stand in for what an engine and the room would
// have left (no room is reachable from the browser test); the engine does not run, so the status
// shown is the stored one as a stopped engine leaves it ("revoked" and "update_required" stand).
// An operation of the room held back is counted on the badge with the reason; past a refetch round,
// it and a refused snapshot are named as what keeps the project out of step, each with its action.
//
// `t` carries the page test's helpers: sql, check, until, shot.
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const kDeviceKeysNeedKeyring =
  'its device keys are in the desktop keyring, which this run cannot reach without a desktop session: sync from a Kestrune run in your desktop session';

export async function syncStatusSteps(page, home, t) {
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('shared-project', 'Shared project', 'g');
    INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, role_cache)
      VALUES ('shared-project', 'cloud-shared', 'org', 'revoked', 'viewer');`);
  const open = async () => {
    await page.reload();
    await page.click('nav button[data-panel="projects"]');
    await page.waitForSelector('main[data-panel="projects"] h1:has-text("Projects")');
    await page.click('.projects-list [data-project-name="Shared project"]', { timeout: 10_000 });
    await page.waitForSelector('.projects-detail[data-project-id="shared-project"]', { timeout: 10_000 });
  };
  const badge = page.locator('.projects-list [data-project-name="Shared project"] .sync-badge');
  const badgeText = async (wanted) =>
    t.until(`the sync badge to read ${wanted}`, async () => {
      const text = ((await badge.textContent().catch(() => null)) ?? '').trim();
      return text === wanted ? text : null;
    }, 10_000).catch(async () => ((await badge.textContent().catch(() => null)) ?? 'no badge').trim());

  await open();
  const revoked = await badgeText('Access revoked · Viewer');
  t.check('a shared project is listed with its sync status and role', revoked === 'Access revoked · Viewer', revoked);
  const fields = page.locator('.projects-fields fieldset');
  t.check('a viewer\'s project fields are disabled', (await fields.getAttribute('disabled').catch(() => null)) !== null);
  const reason = ((await page.locator('.projects-fields [data-read-only-reason]').textContent().catch(() => null)) ?? '').trim();
  t.check('the reason stands beside them', reason.includes('your role in this shared project is viewer'), reason);
  const unshared = await page.locator('.projects-list [data-project-name="Settings project"] .sync-badge').count();
  t.check('a project that is not shared shows no sync status', unshared === 0, String(unshared));
  await t.shot('browser-sync-status.png');

  t.sql(home, `UPDATE sync_state SET status = 'update_required', role_cache = 'editor' WHERE project_id = 'shared-project';`);
  await open();
  const update = await badgeText('Update Kestrune to sync · Editor');
  t.check('another status and role are read afresh', update === 'Update Kestrune to sync · Editor', update);
  t.check('an editor\'s project fields are enabled', (await fields.getAttribute('disabled').catch(() => 'unread')) === null);

  // An operation of the room waits: the badge counts it and says why (a running engine's
  // "connected" then reads "Synced, 1 change held back", which the page's unit test covers).
  t.sql(home, `UPDATE sync_state SET status = 'offline' WHERE project_id = 'shared-project';
    INSERT INTO sync_held_op (room_id, op_id, seq, device_id, entity, entity_id, reason, wire_op)
      VALUES ('cloud-shared', 'dev-new:1', 7, 'dev-new', 'task', 'T1', 'unknown_device', '{}');`);
  await open();
  await badgeText('Offline · Editor');
  const title = (await badge.getAttribute('title').catch(() => null)) ?? '';
  t.check('the badge counts a held-back operation of the room and says why',
    title.includes("1 change from the room held back: signed by a device the organisation's device list does not name yet"), title);

  // Past a refetch round the hold keeps the project out of step, and so does a refused snapshot:
  // each cause is named in the project's sharing section with the action that cures it, and the
  // badge's hover text names them too.
  t.sql(home, `UPDATE sync_held_op SET held_at = '2020-01-01T00:00:00.000Z';
    INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, losing_value, winning_actor)
      VALUES ('shared-project', 'snapshot:30', 'integrity', 'snapshot', '30', 'snapshot at seq 30 leaves out 1 rows', 'remote');
    INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor)
      VALUES ('me:5', 'shared-project', 'me', 5, -2, 'delete', 'task', 'T-gone', 'user');
    INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_actor)
      VALUES ('shared-project', 'me:5', 'rejected', 'task', 'T-gone', 'NOT_PERMITTED', '{}', 'server');`);
  await open();
  const causeText = async (cause) =>
    t.until(`the ${cause} cause`, async () => {
      const words = ((await page.locator(`.project-section-sharing [data-out-of-step="${cause}"] [data-out-of-step-text]`)
        .textContent().catch(() => null)) ?? '').trim();
      return words || null;
    }, 10_000).catch(() => '');
  const actionLabel = async (cause) =>
    ((await page.locator(`.project-section-sharing [data-out-of-step="${cause}"] button`).textContent().catch(() => null)) ?? '').trim();
  const heldCause = await causeText('held');
  t.check('a hold past a refetch round is named with its reason',
    heldCause === "1 change from the room held back past a refetch: signed by a device the organisation's device list does not name yet", heldCause);
  t.check('and offers to ask the room again', (await actionLabel('held')) === 'Ask the room again', await actionLabel('held'));
  const refusedCause = await causeText('snapshot_refused');
  t.check('a refused snapshot is named with its refusal',
    refusedCause === "the room's snapshot was refused: snapshot at seq 30 leaves out 1 rows", refusedCause);
  t.check('and offers to take the room\'s snapshot again',
    (await actionLabel('snapshot_refused')) === "Take the room's snapshot again", await actionLabel('snapshot_refused'));
  // A change of this device the room refused stands here only: named, with nothing to press (the
  // developer undoes it here).
  const keptCause = await causeText('refused_change');
  t.check('a refused change that stands here is named',
    keptCause.startsWith('1 change of this member the room refused for good stands here only, the first the delete of task T-gone'), keptCause);
  const keptButtons = await page.locator('.project-section-sharing [data-out-of-step="refused_change"] button').count();
  t.check('and offers no action of the engine', keptButtons === 0, String(keptButtons));
  const outOfStepTitle = (await badge.getAttribute('title').catch(() => null)) ?? '';
  t.check('the badge\'s hover text names the causes', outOfStepTitle.includes("the room's snapshot was refused"), outOfStepTitle);
  t.check('the badge does not call it in step', (await badge.getAttribute('data-sync-in-step').catch(() => null)) === 'false');
  await t.shot('browser-sync-out-of-step.png');

  // This device's keys are in the desktop keyring, which this run (no session bus) cannot reach:
  // the file store's note beside them, as a run with the keyring leaves it. The badge says so
  // instead of a bare "Offline", and no unlock is promised where no keyring reaches the run (the
  // keyring's own roads are the keyring steps').
  const folder = join(home.env.XDG_DATA_HOME, 'kestrune-keystore', 'kestrune');
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  const note = join(folder, 'sync-sign-key@keyring');
  writeFileSync(note, 'kept in the desktop keyring (Secret Service)\n', { mode: 0o600 });
  await open();
  const away = await badgeText('Offline: device keys in the desktop keyring · Editor');
  t.check('a shared project whose device keys this run cannot reach says they are in the desktop keyring',
    away === 'Offline: device keys in the desktop keyring · Editor', away);
  const awayTitle = (await badge.getAttribute('title').catch(() => null)) ?? '';
  t.check('the badge\'s hover text says what brings it back', awayTitle.startsWith(`offline: ${kDeviceKeysNeedKeyring}; `), awayTitle);
  const awaySection = ((await page.locator('.project-section-sharing [data-offline-reason="device_keys_out_of_reach"]')
    .textContent().catch(() => null)) ?? '').trim();
  t.check('and so does the project\'s sharing section', awaySection === `I${kDeviceKeysNeedKeyring.slice(1)}.`, awaySection);
  await t.shot('browser-sync-device-keys-away.png');
  rmSync(note);

  // The room offered a snapshot sealed below a maintainer that this member refused, as nothing
  // here can check it: the badge says it waits for a maintainer's snapshot instead of "Offline",
  // and the sharing section says why.
  t.sql(home, `DELETE FROM sync_held_op; DELETE FROM sync_conflict WHERE project_id = 'shared-project';
    INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_actor)
      VALUES ('shared-project', 'snapshot:40', 'integrity', 'snapshot', '40', 'awaits_maintainer',
        'snapshot at seq 40 was sealed by device dev-b below a maintainer', 'remote');`);
  await open();
  const waiting = await badgeText("Waiting for a maintainer's snapshot · Editor");
  t.check('a member that refused an editor\'s snapshot says it waits for a maintainer\'s',
    waiting === "Waiting for a maintainer's snapshot · Editor", waiting);
  const waitingSection = ((await page.locator('.project-section-sharing [data-offline-reason="awaits_maintainers_snapshot"]')
    .textContent().catch(() => null)) ?? '').trim();
  t.check('and its sharing section says why', waitingSection.startsWith("Waiting for a maintainer's snapshot: the room offers one"),
    waitingSection);

  t.sql(home, `DELETE FROM sync_held_op; DELETE FROM sync_conflict WHERE project_id = 'shared-project';
    DELETE FROM sync_state WHERE project_id = 'shared-project'; DELETE FROM project WHERE id = 'shared-project';`);
  // The rows went behind the page's back: the page reads its projects afresh.
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
}

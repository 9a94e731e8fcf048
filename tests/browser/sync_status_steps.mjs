// A shared project's sync status in the Projects panel: the list shows its status in words with the
// member's role, a viewer's project fields are off with the reason beside them, and another status
// and role read afresh turn them on again. The rows stand in for what an engine and the room would
// have left (no room is reachable from the browser test); the engine does not run, so the status
// shown is the stored one as a stopped engine leaves it ("revoked" and "update_required" stand).
// An operation of the room held back is counted on the badge with the reason.
//
// `t` carries the page test's helpers: sql, check, until, shot.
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

  t.sql(home, `DELETE FROM sync_held_op; DELETE FROM sync_state WHERE project_id = 'shared-project'; DELETE FROM project WHERE id = 'shared-project';`);
  // The rows went behind the page's back: the page reads its projects afresh.
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
}

// A shared project's Conflicts section in the Projects panel: each pending sync conflict with
// what happened in words (a forged change from another device, a field changed on both sides, one
// of this device's changes the room refused for good, kept or taken back to the room's value),
// none for a project without conflicts. The rows stand in for what the engine records.
//
// `t` carries the page test's helpers: sql, check, until, shot.
export async function syncConflictsSteps(page, home, t) {
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('conflicted', 'Conflicted project', 'g');
    INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, role_cache)
      VALUES ('conflicted', 'cloud-conflicted', 'org', 'offline', 'editor');
    INSERT INTO sync_conflict (project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, created_at)
      VALUES ('conflicted', 'dev-2:7', 'integrity', 'task', 'T7', NULL, 'BAD_SIG', 'sync unseal: signature does not verify', '', 'remote', '2026-01-01T00:00:01.000Z'),
             ('conflicted', 'dev-2:8', 'field', 'task', 'T8', 'name', 'Mine', 'Theirs', 'local', 'user', '2026-01-01T00:00:02.000Z'),
             ('conflicted', 'me:3', 'rejected', 'task', 'T9', 'NOT_PERMITTED', 'NOT_PERMITTED', NULL, 'local', 'server', '2026-01-01T00:00:03.000Z'),
             ('conflicted', 'me:4', 'rejected', 'task', 'T10', 'TOO_LARGE', '{"base":{"name":"Room"},"patch":{"name":"Mine"}}', '{"name":"Room"}', 'local', 'server', '2026-01-01T00:00:04.000Z');`);
  await page.reload();
  await page.click('nav button[data-panel="projects"]');
  await page.click('.projects-list [data-project-name="Conflicted project"]', { timeout: 10_000 });
  await page.waitForSelector('.projects-detail[data-project-id="conflicted"]', { timeout: 10_000 });
  const items = page.locator('.project-section-sync-conflicts .sync-conflicts li');
  const count = await t.until('the four conflicts', async () => ((await items.count()) === 4 ? 4 : null), 10_000).catch(() => items.count());
  t.check('a shared project lists its pending conflicts', count === 4, String(count));
  const forged = ((await page.locator('.sync-conflicts [data-op-id="dev-2:7"]').textContent().catch(() => null)) ?? '').trim();
  t.check('an integrity conflict says why in words', forged.includes('its signature does not verify'), forged);
  const field = ((await page.locator('.sync-conflicts [data-op-id="dev-2:8"]').textContent().catch(() => null)) ?? '').trim();
  t.check('a field conflict names both values', field.includes('their value “Theirs” replaced yours (“Mine”)'), field);
  const refused = ((await page.locator('.sync-conflicts [data-op-id="me:3"]').textContent().catch(() => null)) ?? '').trim();
  t.check('a dead-lettered change says the room refused it and why', refused.includes('Refused by the room: your role in this project does not allow this change'), refused);
  const takenBack = ((await page.locator('.sync-conflicts [data-op-id="me:4"]').textContent().catch(() => null)) ?? '').trim();
  t.check('a refused update says it was taken back to the room\'s value', takenBack.includes("It was taken back here too: this project holds the room's value again."), takenBack);
  await t.shot('browser-sync-conflicts.png');
  t.sql(home, `DELETE FROM sync_conflict WHERE project_id = 'conflicted'; DELETE FROM sync_state WHERE project_id = 'conflicted';
    DELETE FROM project WHERE id = 'conflicted';`);
  // The rows went behind the page's back: the page reads its projects afresh, as an unshare through
  // the program would have had it do.
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
}

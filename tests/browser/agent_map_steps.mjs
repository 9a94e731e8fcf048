// The Spec panel's Agent map tab, on the project the search steps wrote: the project map lists
// the project's nodes with the hidden count; a typed intent brings the matching node as a spec
// start with its score, which opens the node in the Spec tab; once the newest node is weeks old
// the agents' stale-map warning is shown.
//
// `t` carries the page test's helpers: sql, check, until, shot, api; `written` is what the
// search steps wrote (the project alpha, selected, and its node alphaNode).
export async function agentMapSteps(page, home, t, written) {
  if (!written) return;
  const { alpha, alphaNode } = written;
  await page.click('nav button[data-panel="spec-editor"]');
  const panel = page.locator('main[data-panel="spec-editor"]');
  await panel.locator('[role="tab"]:has-text("Agent map")').click();

  const entry = panel.locator(`ul[aria-label="Project map"] li[data-entry-id="${alphaNode.id}"]`);
  const mapped = await entry.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the agent map lists the project\'s nodes with the hidden count', mapped &&
    /^\d+ hidden$/.test(((await panel.locator('[data-field="hidden-count"]').textContent()) ?? '').trim()) &&
    (await panel.locator('[data-field="warning"]').count()) === 0);

  const form = panel.locator('form[aria-label="Agent intent"]');
  await form.locator('textarea[name="intent"]').fill('Fix the quokka gateway routing');
  await form.getByRole('button', { name: 'Show map' }).click();
  const start = panel.locator(`ul[aria-label="Suggested starts"] li[data-graph="spec"][data-start-id="${alphaNode.id}"]`);
  const suggested = await start.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a typed intent suggests the matching node as a spec start with its score', suggested &&
    /^score \d\.\d\d$/.test(((await start.locator('[data-field="score"]').textContent()) ?? '').trim()));
  await t.shot('browser-agent-map.png');

  // The newest node weeks old: the map is stale, and the next answer (hidden nodes included) says so.
  const quoted = alpha.id.replaceAll("'", "''");
  t.sql(home, `UPDATE context_node SET updated_at = '2020-01-01T00:00:00.000Z' WHERE project_id = '${quoted}'`);
  await form.locator('input[name="include_hidden"]').check();
  const warning = await t
    .until('the stale-map warning', async () => {
      const text = (await panel.locator('[data-field="warning"]').textContent().catch(() => '')) ?? '';
      return text.startsWith('⚠ Spec map may be stale: index last updated 2020-01-01') || null;
    }, 15_000)
    .then(() => true, () => false);
  t.check('a stale map shows the agents\' warning', warning);
  await t.shot('browser-agent-map-stale.png');

  await start.locator('button').click();
  const opened = await panel.locator(`li[data-node-id="${alphaNode.id}"][aria-current="true"]`).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a spec start opens its node in the Spec tab', opened &&
    ((await panel.locator('[role="tab"][aria-selected="true"]').textContent()) ?? '').startsWith('Spec'));
}

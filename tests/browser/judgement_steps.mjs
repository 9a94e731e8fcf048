// The receipt's judgement in the task detail and the judgement settings of the project settings
// form. The browser test's program runs offline (no gateway configured), so a pending check says
// so; a skipped check says nothing was attributable; a stored answer (off plan, one file flagged)
// with the policy's alert rung shows a scope-drift alert with its verdict, confidence and the
// file's probability. On a build that fixes the alert policy the form lists every fixed value and
// leaves only the notices switch to the developer.
//
// `t` carries the page test's helpers: sql, check, until, shot (a screenshot by name), api.

const kTask = 'Test the parser';

export async function judgementSteps(page, home, t) {
  const receiptId = t.sql(home, `SELECT r.id FROM ticket_receipt r JOIN task t ON t.id = r.task_id WHERE t.name = '${kTask}'
      ORDER BY r.built_at DESC, r.rowid DESC LIMIT 1`);
  if (!receiptId) {
    t.check('the receipt steps left a receipt for the judgement steps', false);
    return;
  }
  const detail = page.locator(`section[aria-label="Task ${kTask}"]`);
  const receipts = detail.locator('section[aria-label="Receipts"]');
  const version = receipts.locator('li.receipt-version').first();
  const state = version.locator('[data-field="alert-state"]');
  const stateText = async () => ((await state.textContent().catch(() => '')) ?? '').trim();
  // A rebuild with nothing new adds no version but reads the receipts afresh.
  const shows = async (what, label) => {
    await receipts.getByRole('button', { name: 'Rebuild receipt' }).click();
    const seen = await t.until(what, async () => (await stateText()) === label, 15_000).then(() => true, () => false);
    t.check(`the receipt shows: ${label}`, seen, await stateText());
  };

  t.check('an unjudged receipt says it was not checked', (await stateText()).startsWith('Not checked'), await stateText());

  t.sql(home, `INSERT OR REPLACE INTO receipt_zerk_check (receipt_id) VALUES ('${receiptId}')`);
  await shows('the pending check offline', 'Not checked yet: offline, no judgement gateway is configured');

  t.sql(home, `INSERT OR REPLACE INTO receipt_zerk_check (receipt_id, error, checked_at, outcome)
      VALUES ('${receiptId}', 'NO_ATTRIBUTABLE', '2026-01-01T00:00:00.000Z', 'skipped')`);
  await shows('the skipped check', 'Not checked: nothing attributable to send');

  t.sql(home, `INSERT OR REPLACE INTO receipt_zerk_check (receipt_id, verdict, confidence, p_on_plan, p_off_plan, p_fix_spec, files_json, error, checked_at, outcome)
      VALUES ('${receiptId}', 'off_plan', 0.9, 0.1, 0.8, 0.1, '{"src/a.rs":0.8}', NULL, '2026-01-01T00:00:00.000Z', 'answered');
    INSERT OR REPLACE INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, justification_json)
      SELECT id, project_id, 0.9, 'alert', 0, '2025-12-29T00:00:00.000Z', '2026-01-01T00:00:00.000Z', '{}' FROM ticket_receipt WHERE id = '${receiptId}';`);
  await shows('the scope alert', 'Alert: scope drift');
  const verdict = (await version.locator('[data-field="verdict"]').textContent().catch(() => '')) ?? '';
  t.check('the judgement shows its verdict and confidence', verdict.includes('off plan') && verdict.includes('90%'), verdict);
  const file = (await version.locator('ul[aria-label="File probabilities"] li').first().textContent().catch(() => '')) ?? '';
  t.check('the judgement shows the probability of each file', file.includes('src/a.rs') && file.includes('80%'), file);
  await state.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-receipt-judgement.png');
}

// Runs with the settings form of `projectId` open in the Projects panel.
export async function judgementSettingsSteps(page, projectId, t) {
  const form = page.locator(`.projects-detail[data-project-id="${projectId}"] form[aria-label="Project settings"]`);
  if (!(await form.isVisible())) {
    t.check('the settings steps left the project settings form open', false);
    return;
  }
  const view = await (await t.api('GET', `/api/v1/internal/projects/${encodeURIComponent(projectId)}/settings`)).json();
  const fixed = form.locator('[aria-label="Fixed judgement settings"]');
  const notices = form.getByLabel('Show notices when a receipt needs a look');
  t.check('the notices switch stays the developer\'s', await notices.isEnabled());
  if (!view.zerk_policy_locked) {
    t.check('a build that leaves the policy to the developer lists nothing as fixed', (await fixed.count()) === 0);
    t.check('its cost ratio and alert floor are editable',
      (await form.locator('#project-cost-ratio').isEnabled()) && (await form.locator('#project-alert-floor').isEnabled()));
    return;
  }
  const shownValue = async (key) => ((await fixed.locator(`[data-setting="${key}"] .row-value`).textContent().catch(() => '')) ?? '').trim();
  const expected = {
    zerk_cost_ratio: Number(view.zerk_cost_ratio).toFixed(1),
    zerk_alert_on_deterministic: view.zerk_alert_on_deterministic ? 'yes' : 'no',
    zerk_send_diffs: view.zerk_send_diffs ? 'yes' : 'no',
    zerk_send_prompts: view.zerk_send_prompts ? 'yes' : 'no',
  };
  for (const [key, value] of Object.entries(expected)) {
    const shown = await shownValue(key);
    t.check(`a locked build shows ${key} as fixed at its value`, shown === `${value} (fixed)`, shown);
  }
  for (const key of ['zerk_alert_floor', 'zerk_file_threshold', 'zerk_max_file_guard']) {
    const shown = await shownValue(key);
    t.check(`a locked build shows ${key} as fixed`, Number.parseFloat(shown) === view[key] && shown.endsWith('(fixed)'), shown);
  }
  t.check('the fixed values are offered as no box in the form',
    (await form.locator('#project-cost-ratio').count()) === 0 && (await form.locator('#project-alert-floor').count()) === 0);
  const headings = await form.locator('.settings-group h3').allTextContents();
  t.check('the fixed values and the editable ones are headed apart',
    JSON.stringify(headings) === JSON.stringify(['Set by Kestrune on this build', 'Yours to change']), JSON.stringify(headings));
  t.check('the notices switch is under the editable heading',
    (await form.locator('section[aria-label="Editable settings"]').getByLabel('Show notices when a receipt needs a look').count()) === 1);
  await fixed.scrollIntoViewIfNeeded().catch(() => {});
  await t.shot('browser-judgement-settings.png');
}

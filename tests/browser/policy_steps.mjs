// The Policy view of the board project: an interruption of this week and a calibration the canary
// watchdog froze (stored as the program would store them); the view shows both, a declined
// confirmation resets nothing, and a confirmed reset starts the calibration afresh.
//
// `t` carries the page test's helpers: sql, check, until, shot.
export async function policySteps(page, home, t) {
  const receiptId = t.sql(home, "SELECT id FROM ticket_receipt WHERE project_id = 'board-project' ORDER BY built_at DESC, rowid DESC LIMIT 1");
  if (!receiptId) {
    t.check('the earlier steps left a receipt of the board project for the policy steps', false);
    return;
  }
  const now = new Date().toISOString();
  const day = (new Date().getUTCDay() + 6) % 7;  // days since Monday
  const monday = new Date(Date.UTC(new Date().getUTCFullYear(), new Date().getUTCMonth(), new Date().getUTCDate() - day)).toISOString();
  t.sql(home, `INSERT OR REPLACE INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, justification_json)
      VALUES ('${receiptId}', 'board-project', 0.47, 'alert', 0, '${monday}', '${now}', '{}');
    INSERT OR REPLACE INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at)
      VALUES ('board-project', 3.0, 7.0, 1, '${now}', 'recall', '2026-01-05T09:30:00.000Z');`);

  await page.click('nav button[data-panel="policy"]');
  const view = page.locator('main[data-panel="policy"] .policy-health');
  const shown = await view.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the Policy view shows the project\'s policy health', shown);
  if (!shown) return;
  const field = async (name) => ((await view.locator(`[data-field="${name}"]`).textContent().catch(() => '')) ?? '').trim();
  // Earlier steps may have stored decisions of their own: the view counts what the ledger holds.
  const booked = t.sql(home, `SELECT count(*) FROM policy_ledger WHERE project_id = 'board-project'
      AND rung IN ('alert', 'bypass_alert') AND week_start = '${monday}'`);
  t.check('the view counts this week\'s interruptions', booked !== '0' && (await field('alerts-week')) === booked, `${await field('alerts-week')} of ${booked}`);
  t.check('the view shows the prior with its interval', (await field('prior')).startsWith('30 % expected off plan'), await field('prior'));
  const frozen = await field('frozen');
  t.check('the view says why and since when the calibration is frozen', frozen.includes('since 2026-01-05 09:30 UTC') && frozen.includes('canaries'), frozen);
  await t.shot('browser-policy-view.png');

  const digest = page.locator('main[data-panel="policy"] section[aria-label="Weekly digest"]');
  const digestShown = await digest.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the Policy view shows the weekly digest of this week', digestShown && (await digest.getAttribute('data-week-start')) === monday,
    (await digest.getAttribute('data-week-start').catch(() => '')) ?? '');

  page.once('dialog', (dialog) => void dialog.dismiss());
  await view.getByRole('button', { name: 'Reset calibration' }).click();
  const kept = t.sql(home, "SELECT alpha || ' ' || frozen FROM policy_calibration WHERE project_id = 'board-project'");
  t.check('a declined confirmation resets nothing', kept === '3.0 1', kept);

  page.once('dialog', (dialog) => void dialog.accept());
  await view.getByRole('button', { name: 'Reset calibration' }).click();
  const reset = await t
    .until('the reset calibration', () => t.sql(home, "SELECT alpha || ' ' || beta || ' ' || frozen FROM policy_calibration WHERE project_id = 'board-project'") === '1.0 19.0 0' || null, 15_000)
    .then(() => true, () => false);
  t.check('a confirmed reset stores the starting prior, unfrozen', reset);
  const thawed = await t
    .until('the view without the freeze', async () => (await view.getAttribute('data-frozen')) === 'false' || null, 15_000)
    .then(() => true, () => false);
  t.check('the view shows the calibration counting again', thawed && (await field('prior')).startsWith('5 % expected off plan'), await field('prior'));
}

// The developer's verdict from the task detail, and the board's colour and reason on the task's
// card: the receipt judged with a scope alert shows red on the board; "On plan" with a note
// stores the verdict and its comment, and the card turns to the ruling.
//
// `t` carries the page test's helpers: sql, check, until, shot (a screenshot by name).
export async function verdictSteps(page, home, t) {
  const taskId = t.sql(home, "SELECT id FROM task WHERE name = 'Test the parser' LIMIT 1");
  const receiptId = t.sql(home, `SELECT id FROM ticket_receipt WHERE task_id = '${taskId}' ORDER BY built_at DESC, rowid DESC LIMIT 1`);
  if (!taskId || !receiptId) {
    t.check('the receipt steps left a receipt for the verdict steps', false);
    return;
  }
  const card = page.locator(`li.task-card[data-task-id="${taskId}"]`);
  const chip = card.locator('.board-state');
  const stateOf = async () => (await chip.getAttribute('data-board-state', { timeout: 2_000 }).catch(() => '')) ?? '';
  const red = await t.until('the red board chip', async () => (await stateOf()) === 'red', 15_000).then(() => true, () => false);
  t.check('a receipt with a scope alert is red on the board', red, await stateOf());

  const verdict = card.locator('[aria-label="Verdict"]').first();
  await verdict.getByLabel('Verdict note').fill('  looks right  ');
  await verdict.getByRole('button', { name: 'On plan' }).click();
  const given = verdict.locator('[data-field="given-verdict"]');
  const shown = await t
    .until('the given verdict', async () => ((await given.textContent().catch(() => '')) ?? '').includes('looks right'), 15_000)
    .then(() => true, () => false);
  t.check('the verdict given in the page is shown on the receipt', shown, (await given.textContent().catch(() => '')) ?? '');
  const stored = t.sql(home, `SELECT verdict || '|' || note FROM receipt_verdict WHERE receipt_id = '${receiptId}'`);
  t.check('the verdict is stored with the trimmed note', stored === 'on_plan|looks right', stored);
  const comment = t.sql(home, `SELECT author_kind || '|' || body FROM task_comment WHERE task_id = '${taskId}' AND body LIKE 'Receipt verdict:%'`);
  t.check('the note becomes a human comment on the ticket', comment === 'human|Receipt verdict: On plan \u2014 looks right', comment);
  const ruled = await t.until('the ruled chip', async () => (await stateOf()) === 'green', 15_000).then(() => true, () => false);
  t.check('the board shows the ruling', ruled && (await chip.getAttribute('data-board-reason')) === 'ruled_on_plan', await stateOf());
  await t.shot('browser-receipt-verdict.png');
}

// The Claims sheet of a judged receipt: a task in review whose newest receipt places src/a.rs and
// src/b.rs in the ticket, judged with src/a.rs 80% likely off plan (no judgement service runs
// here, so the check is stored as the judgement would store it). The sheet shows the folder with
// the file's probability; "Not expected" stores the developer's label; "Send back" on the flag item
// puts the task back in progress with the drift-review comment for the agent.
//
// `t` carries the page test's helpers: sql, check, until, settled (the page's answers are in),
// shot, api (the local API as the page calls it).
export async function claimsSteps(page, home, t) {
  const created = await t.api('POST', '/api/v1/internal/task', { phase_id: 'board-phase', name: 'Claims task', spec: 'Parse numbers in src/b.rs' });
  if (created.status !== 200 && created.status !== 201) {
    t.check('a task for the claims steps is created', false, String(created.status));
    return;
  }
  const taskId = (await created.json()).id;
  await t.api('PUT', `/api/v1/internal/task/${taskId}`, { status: 'review' });
  t.sql(home, `INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, explained_json,
        unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)
      VALUES ('claims-receipt', '${taskId}', 'board-project', 'review', '2099-01-01T00:00:00.000Z', 'deterministic', 'claims-hash',
        '["src/a.rs","src/b.rs"]', '{}', '["src/a.rs"]', '[]', '[]', '{}', 'review',
        '{"this_ticket":["src/a.rs","src/b.rs"],"vcs_count":0,"other":[],"unverified":[]}');
    INSERT INTO receipt_zerk_check (receipt_id, verdict, confidence, p_on_plan, p_off_plan, p_fix_spec, files_json, error, checked_at, outcome)
      VALUES ('claims-receipt', 'off_plan', 0.9, 0.1, 0.8, 0.1, '{"src/a.rs":0.8}', NULL, '2026-01-01T00:00:00.000Z', 'answered');`);

  const card = page.locator(`li.task-card[data-task-id="${taskId}"]`);
  const listed = await card.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the claims task is on the board', listed);
  if (!listed) return;
  await card.locator('button.task-open').click();
  const sheet = page.locator('section[aria-label="Task Claims task"] section[aria-label="Claims"]');
  const claim = sheet.locator('li.claim[data-group="src/"]');
  const shown = await claim.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the sheet shows the flagged folder', shown);
  const files = (await claim.locator('ul[aria-label="Flagged files"]').textContent().catch(() => '')) ?? '';
  t.check('the folder lists its flagged file with its probability', files.includes('src/a.rs') && files.includes('80%') && !files.includes('src/b.rs'), files);
  await t.shot('browser-claims-sheet.png');

  await claim.getByRole('button', { name: 'Not expected', exact: true }).click();
  const labelled = await t
    .until('the stored label', () => t.sql(home, `SELECT label || '|' || source FROM claim_labels WHERE ticket_id = '${taskId}'`) || null, 15_000)
    .then((row) => row, () => '');
  t.check('the label is stored as the developer gave it on the sheet', labelled === 'not_expected|sheet', labelled);
  // A label gives the folder's item the key it is answered by: answered from the sheet read before
  // the label, the send-back is refused as out of date. The sheet reads again once the label's answer is in.
  await t.settled(page);

  const item = sheet.locator('li.flag-item[data-group="src/"]');
  const itemShown = await item.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the sheet shows the flag item of the folder', itemShown);
  if (!itemShown) return;
  await item.getByRole('button', { name: 'Send back', exact: true }).click();
  const sentBack = await t
    .until('the send-back', () => t.sql(home, `SELECT status FROM task WHERE id = '${taskId}'`) === 'in_progress' || null, 15_000)
    .then(() => true, () => false);
  t.check('sending the item back puts the task in progress again', sentBack);
  // The status and the comment are two writes: the comment may land a moment after the status.
  const newestComment = () => t.sql(home, `SELECT author_kind || '|' || body FROM task_comment WHERE task_id = '${taskId}' ORDER BY created_at DESC LIMIT 1`);
  const comment = await t.until('the drift-review comment', () => newestComment() || null, 5_000).catch(() => newestComment());
  t.check('the agent gets the drift-review comment naming the file', comment.startsWith('human|Sent back by drift review.') && comment.includes('- src/a.rs'), comment);
  const answered = await t
    .until('the answer on the item', async () => ((await item.locator('.flag-answer').textContent().catch(() => '')) ?? '').includes('Sent back') || null, 15_000)
    .then(() => true, () => false);
  t.check('the item shows its answer', answered);
  await t.shot('browser-claims-answered.png');
}

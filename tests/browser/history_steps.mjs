// The History panel: it follows new snapshots while it is open (the milestone a phase's completion
// takes, one handed in through the route), each listed with its trigger, label and what it holds;
// "Take snapshot" stores the plan as it is now; a task's "History" action shows the task's changes, the one received verified
// from another member marked so; and rolling back to the snapshot, after a confirmation naming the records it changes and the
// project, undoes a later rename, and one that would change a shared project is refused in an
// error notice.
//
// `t` carries the page test's helpers: sql, check, until, shot, api (a request with the page's
// headers).
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';

const kProject = 'history-project';
const kProjectName = 'History project';
const kTask = 'history-task';
const kTaskName = 'History task';

function versionSql(home, statements) {
  const db = join(home.env.XDG_DATA_HOME, 'dev.kestrune.desktop', '.kestrune', 'kestrune.version.db');
  const run = spawnSync('/usr/bin/sqlite3', ['-bail', '-cmd', '.timeout 5000', db, statements], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`sqlite3 ${db}: ${run.error ?? run.stderr}`);
  return run.stdout.trim();
}

async function selectProject(page, id) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', id);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
}

// A snapshot of the plan as it is now: completing a phase takes a milestone, whose body is handed
// back through the snapshot route with a label of its own. Its id, or null.
async function takeSnapshot(t) {
  const completed = await t.api('PUT', '/api/v1/internal/phase/history-phase', { status: 'complete' });
  if (!t.check('completing a phase answers', completed.status === 200, `${completed.status} ${await completed.text()}`)) return null;
  // The milestone is taken by the snapshot worker after the answer: it is listed a moment later.
  let snapshots = [];
  const listMilestone = async () => {
    const listed = await t.api('GET', '/api/v1/internal/version/snapshots');
    snapshots = listed.status === 200 ? await listed.json() : [];
    return snapshots.find((snapshot) => snapshot.trigger === 'milestone') ?? null;
  };
  const milestone = (await t.until('the milestone snapshot', listMilestone, 10_000).catch(() => null)) ?? undefined;
  if (!t.check('completing the phase took a milestone snapshot', milestone !== undefined, JSON.stringify(snapshots.map((s) => s.trigger)))) return null;
  const created = await t.api('POST', '/api/v1/internal/version/snapshot', {
    project_state: milestone.project_state,
    trigger: 'manual',
    label: 'before the rename',
  });
  const stored = created.status === 201 ? await created.json() : null;
  t.check('the snapshot route stores the handed-in body', stored?.label === 'before the rename' && stored?.project_state === milestone.project_state,
    `${created.status}`);
  return stored?.id ?? null;
}

export async function historySteps(page, home, t) {
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', '${kProjectName}', 'goal');
    INSERT INTO phase (id, project_id, name, phase_order) VALUES ('history-phase', '${kProject}', 'First', 1);
    INSERT INTO task (id, phase_id, name, status) VALUES ('${kTask}', 'history-phase', '${kTaskName}', 'pending');
    INSERT INTO sync_op (op_id, project_id, device_id, counter, entity, entity_id, kind, actor, verified_at)
      VALUES ('history-op', '${kProject}', 'other-device', 1, 'task', '${kTask}', 'update', 'user', '2026-01-02T00:00:00.000Z');`);
  versionSql(home, `INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, field_changed, old_value, new_value, actor, actor_detail, op_id)
    VALUES ('2026-01-02T00:00:00.000Z', 'task', '${kTask}', 'update', 'status', 'backlog', 'pending', 'user', '', 'history-op'),
           ('2026-01-03T00:00:00.000Z', 'task', '${kTask}', 'update', 'name', 'Draft', '${kTaskName}', 'agent', 'claude', NULL);`);
  await selectProject(page, kProject);

  // Open before the snapshots are taken: they appear without a reload.
  await page.click('nav button[data-panel="history"]');
  const panel = page.locator('main[data-panel="history"]');
  await panel.locator('section[aria-label="Snapshots"]').waitFor({ timeout: 10_000 });
  const snapshotId = await takeSnapshot(t);
  if (snapshotId === null) return;
  const milestoneLive = await panel.locator('.history-snapshot[data-trigger="milestone"]').first().waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('the open History panel shows the milestone snapshot as it is stored', milestoneLive);

  const item = panel.locator(`.history-snapshot[data-snapshot-id="${snapshotId}"]`);
  const listed = await item.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  t.check('the History panel lists the new snapshot first, with its trigger and label',
    listed && (await panel.locator('.history-snapshot').first().getAttribute('data-snapshot-id')) === String(snapshotId)
      && (await item.locator('[data-field="trigger"]').textContent()) === 'manual'
      && (await item.textContent()).includes('before the rename'));
  await item.locator('button[aria-expanded]').click();
  const summary = ((await item.locator('[data-field="snapshot-summary"]').textContent({ timeout: 10_000 }).catch(() => '')) ?? '').trim();
  t.check('a snapshot shows what it holds', /\d+ projects? · \d+ phases? · \d+ tasks? · \d+ nodes?/.test(summary) && summary.includes(kProjectName), summary);
  await t.shot('browser-history-snapshots.png');

  // A task's history, from the task's own view.
  await page.click('nav button[data-panel="task-manager"]');
  await page.click(`li[data-task-id="${kTask}"] .task-open`, { timeout: 10_000 });
  await page.getByRole('button', { name: `History of ${kTaskName}` }).click();
  const history = page.locator(`main[data-panel="history"] .record-history[data-entity-id="${kTask}"]`);
  const entries = history.locator('.record-history-entry');
  const shown = await t.until('the task history', async () => ((await entries.count()) >= 2 ? true : null), 10_000).then(() => true, () => false);
  const texts = shown ? await entries.allTextContents() : [];
  t.check('the task history lists its changes newest first, with field, values and actor',
    texts[0]?.includes(`name: Draft → ${kTaskName}`) && texts[0]?.includes('agent (claude)') && texts[1]?.includes('status: backlog → pending'),
    JSON.stringify(texts));
  const verified = await entries.locator('[data-field="verified"]').count();
  t.check('only the change received verified from another member is marked', verified === 1
    && (await entries.nth(1).locator('[data-field="verified"]').count()) === 1, String(verified));
  await t.shot('browser-history-record.png');

  // Rolling back undoes a rename made after the snapshot.
  const renamed = await t.api('PUT', `/api/v1/internal/task/${kTask}`, { name: 'Renamed later' });
  t.check('the task is renamed after the snapshot', renamed.status === 200, String(renamed.status));
  await history.getByRole('button', { name: 'Close' }).click();
  await item.getByRole('button', { name: 'Roll back' }).click();
  const question = ((await item.locator('[data-field="rollback-question"]').textContent({ timeout: 10_000 }).catch(() => '')) ?? '');
  t.check('the confirmation names the project the rollback changes', question.includes(`Roll the plan back to snapshot ${snapshotId} (before the rename)?`)
    && question.includes(`"${kProjectName}"`), question);
  const records = await t.until('the records the rollback changes', async () => {
    const text = (await item.locator('[data-field="rollback-records"]').textContent().catch(() => '')) ?? '';
    return text.startsWith('Records changed') || text.startsWith('No record') ? text : null;
  }, 10_000).catch(() => '');
  t.check('the confirmation names the records the rollback changes', String(records).includes(`task rewritten ("${kTaskName}")`), String(records));
  await t.shot('browser-history-confirm.png');
  await item.getByRole('button', { name: 'Confirm roll back' }).click();
  const done = await page.locator('.notice-success', { hasText: `Rolled back to snapshot ${snapshotId}` }).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the rollback reports success', done,
    ((await page.locator('.notice-error').allTextContents().catch(() => [])) ?? []).join(' | '));
  t.check('the rollback restores the task name', t.sql(home, `SELECT name FROM task WHERE id = '${kTask}'`) === kTaskName);
  await t.shot('browser-history-rolled-back.png');

  // A snapshot taken from the page: the plan as it is now, stored as a manual one with its label.
  const before = Number(versionSql(home, 'SELECT COUNT(*) FROM spec_snapshot'));
  await panel.getByLabel('Label (optional)').fill('before the agent runs');
  await panel.getByRole('button', { name: 'Take snapshot' }).click();
  const taken = await panel.locator('.history-snapshot', { hasText: 'before the agent runs' }).first().waitFor({ timeout: 10_000 }).then(() => true, () => false);
  const row = versionSql(home, "SELECT trigger || '|' || COUNT(*) FROM spec_snapshot WHERE label = 'before the agent runs'");
  t.check('"Take snapshot" stores a manual snapshot and lists it', taken && row === 'manual|1'
    && Number(versionSql(home, 'SELECT COUNT(*) FROM spec_snapshot')) === before + 1, row);
  const body = versionSql(home, "SELECT project_state FROM spec_snapshot WHERE label = 'before the agent runs'");
  t.check('the snapshot taken from the page holds the plan as it is now', body.includes(kTaskName) && body.includes(kProjectName));
  await t.shot('browser-history-take-snapshot.png');

  // A shared project the rollback would change: refused, shown as an error notice, nothing changed.
  await t.api('PUT', `/api/v1/internal/task/${kTask}`, { name: 'Renamed again' });
  t.sql(home, `INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('${kProject}', 'cloud-history', 'org-history');`);
  try {
    await item.getByRole('button', { name: 'Roll back' }).click();
    await item.getByRole('button', { name: 'Confirm roll back' }).click({ timeout: 10_000 });
    const refused = page.locator('.notice-error', { hasText: `rollback would change shared project ${kProject}` });
    t.check('a rollback that would change a shared project is refused in an error notice',
      await refused.waitFor({ timeout: 10_000 }).then(() => true, () => false));
    t.check('the refused rollback changes nothing', t.sql(home, `SELECT name FROM task WHERE id = '${kTask}'`) === 'Renamed again');
    await t.shot('browser-history-rollback-refused.png');
  } finally {
    t.sql(home, `DELETE FROM sync_state WHERE project_id = '${kProject}';`);
  }
}

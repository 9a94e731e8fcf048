// The Search panel: a search in the selected project lists only its records, the all-projects
// search lists the other project's too; a context node hit of the other project selects that
// project and opens the Spec panel on the node; a task hit opens the board with the task's detail.
// The records are written through the API, so that the program indexes them as it does the page's.
//
// `t` carries the page test's helpers: sql, check, until, shot, api.
export async function searchSteps(page, home, t) {
  const create = async (path, body) => {
    const answer = await t.api('POST', path, body);
    return answer.ok ? answer.json() : null;
  };
  const alpha = await create('/api/v1/internal/project', { name: 'search-alpha', goal_statement: 'find things' });
  const beta = await create('/api/v1/internal/project', { name: 'search-beta', goal_statement: 'find more things' });
  const node = (project, name, content) =>
    create('/api/v1/internal/context-nodes', {
      project_id: project.id, name, type: 'rule', scope_level: 'project', scope_name: null, content, phase_id: null, task_id: null,
    });
  const alphaNode = alpha && (await node(alpha, 'Quokka gateway routing', 'Route every quokka request through the gateway.'));
  const betaNode = beta && (await node(beta, 'Quokka cache rules', 'Cache quokka answers for one minute.'));
  const phase = alpha && (await create('/api/v1/internal/phase', { project_id: alpha.id, name: 'Quokka launch', phase_order: 1 }));
  const task = phase && (await create('/api/v1/internal/task', { phase_id: phase.id, name: 'Wire the quokka feed' }));
  if (!t.check('the search steps\' projects and records are written through the API', Boolean(alphaNode && betaNode && task))) return null;

  await selectProject(page, t, alpha.id);
  await page.click('nav button[data-panel="search"]');
  const panel = page.locator('main[data-panel="search"]');
  const search = async (text) => {
    await panel.locator('input[aria-label="Search text"]').fill(text);
    await panel.locator('input[aria-label="Search text"]').press('Enter');
  };
  const hit = (id) => panel.locator(`ul[aria-label="Search results"] li[data-entity-id="${id}"]`);
  await search('quokka');
  const inProject = await hit(alphaNode.id).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a search in the selected project lists its matching records only', inProject &&
    (await hit(task.id).count()) === 1 && (await hit(phase.id).count()) === 1 && (await hit(betaNode.id).count()) === 0);
  t.check('a hit shows its kind and the matching text',
    ((await hit(alphaNode.id).textContent().catch(() => '')) ?? '').includes('Context node') &&
      ((await hit(alphaNode.id).locator('.search-snippet').textContent().catch(() => '')) ?? '').toLowerCase().includes('quokka'));
  await t.shot('browser-search-project.png');

  await panel.getByRole('radio', { name: 'All projects' }).click();
  const everywhere = await hit(betaNode.id).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('the all-projects search lists the other project\'s records too', everywhere && (await hit(alphaNode.id).count()) === 1);
  await t.shot('browser-search-all.png');

  await hit(betaNode.id).locator('button').click();
  const spec = page.locator('main[data-panel="spec-editor"]');
  const nodeRow = spec.locator(`li[data-node-id="${betaNode.id}"][aria-current="true"]`);
  const opened = await nodeRow.waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a node hit of another project selects that project and opens the Spec panel on the node', opened &&
    (await page.evaluate(() => localStorage.getItem('kestrune_project_id'))) === beta.id &&
    ((await spec.locator('[role="tab"][aria-selected="true"]').textContent()) ?? '').startsWith('Spec'));
  await t.shot('browser-search-opened-node.png');

  await page.click('nav button[data-panel="search"]');
  await panel.getByRole('radio', { name: 'All projects' }).click();
  await search('feed');
  const taskHit = await hit(task.id).waitFor({ timeout: 15_000 }).then(() => true, () => false);
  if (taskHit) await hit(task.id).locator('button').click();
  const card = page.locator(`main[data-panel="task-manager"] li[data-task-id="${task.id}"][aria-current="true"]`);
  const onBoard = taskHit && (await card.waitFor({ timeout: 15_000 }).then(() => true, () => false));
  t.check('a task hit opens the board on the task with its detail shown', onBoard &&
    (await card.locator('button.task-open').getAttribute('aria-expanded')) === 'true' &&
    (await page.evaluate(() => localStorage.getItem('kestrune_project_id'))) === alpha.id);
  await t.shot('browser-search-opened-task.png');
  return { alpha, alphaNode };
}

async function selectProject(page, t, projectId) {
  // Shortcuts type into a focused field instead of switching.
  await page.locator('main h1').click();
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', projectId);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await t.until('the selected project', async () => ((await page.evaluate(() => localStorage.getItem('kestrune_project_id'))) === projectId ? true : null), 10_000);
}

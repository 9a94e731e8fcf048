// The assistant in the Vazaruzuva panel. The program runs without a gateway address, so planning
// and the coding helper are offered disabled with the reason beside them. Told that a gateway is
// set up (the health answer says so), they first answer in words that the service is not
// configured (the real routes' answers).
// Then the page's calls are answered by canned gateway results: the proposed phases are listed and
// one is added to the selected project's board (checked in the database), and a streamed answer
// appears piece by piece, followed by the relay's error event in words.
//
// `t` carries the page test's helpers: sql, check, until, shot, api.
const kPhaseName = 'Proposed login phase';

async function selectProject(page, id) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', id);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name:has-text("${id}")`, { timeout: 10_000 });
}

export async function assistantSteps(page, home, t, projectId) {
  await selectProject(page, projectId);
  await page.click('nav button[data-panel="vazaruzuva"]');
  const panel = page.locator('main[data-panel="vazaruzuva"]');
  await panel.locator('h1:has-text("Vazaruzuva")').waitFor({ timeout: 10_000 });

  const plan = panel.locator('section:has(h2:has-text("Plan from description"))');
  const helperCard = panel.locator('section:has(h2:has-text("Coding helper"))');
  await plan.locator('textarea[aria-label="Feature description"]').fill('Users sign in with email');
  await helperCard.locator('textarea[aria-label="Message"]').fill('How do I start?');
  const reasons = await panel.locator('[data-field="assistant-no-gateway"]').allTextContents();
  t.check('without a gateway Plan and Send are disabled, with the reason in plain words',
    await plan.locator('button:has-text("Plan from description")').isDisabled()
      && await helperCard.locator('button:has-text("Send")').isDisabled()
      && reasons.length === 2 && reasons.every((reason) => reason.includes('has no gateway address')), reasons.join(' | '));
  await t.shot('assistant-no-gateway.png');

  // The page as it is with a gateway address: the program's health answer says one is set.
  await page.route('**/ipc/get_health_status', async (route) => {
    const response = await route.fetch();
    const health = await response.json();
    await route.fulfill({ response, json: { ...health, gateway_configured: true } });
  });
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
  await page.locator('main h1').click();
  await selectProject(page, projectId);
  await page.click('nav button[data-panel="vazaruzuva"]');
  await panel.locator('h1:has-text("Vazaruzuva")').waitFor({ timeout: 10_000 });
  await plan.locator('textarea[aria-label="Feature description"]').fill('Users sign in with email');
  await plan.locator('button:has-text("Plan from description")').click();
  await t.until('the offline planning error in words', async () =>
    (await plan.locator('[role="alert"]').textContent({ timeout: 1000 }).catch(() => ''))?.includes('LLM service not configured'),
  );

  const phases = {
    phases: [
      {
        name: kPhaseName,
        phase_order: 7,
        description: 'Email sign-in',
        tasks: ['Form', 'Session'],
        dependencies: [],
        deliverables: ['login page'],
        acceptance_criteria: ['a user can sign in'],
      },
    ],
  };
  await page.route('**/api/v1/internal/llm/spec-decompose', (route) =>
    route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(phases) }),
  );
  await plan.locator('button:has-text("Plan from description")').click();
  const proposed = plan.locator('ol[aria-label="Proposed phases"] li:has-text("Proposed login phase")');
  await proposed.waitFor({ timeout: 10_000 });
  t.check('the proposed phase lists its tasks', (await proposed.textContent()).includes('Session'));
  await proposed.locator('button:has-text("Add to board")').click();
  await proposed.locator('text=Added to the board').waitFor({ timeout: 10_000 });
  const stored = t.sql(home, `SELECT phase_order FROM phase WHERE project_id = '${projectId}' AND name = '${kPhaseName}'`);
  t.check('the accepted phase is on the board', stored === '7', stored);
  await t.shot('assistant-plan.png');

  const helper = panel.locator('section:has(h2:has-text("Coding helper"))');
  await helper.locator('textarea[aria-label="Message"]').fill('How do I start?');
  await helper.locator('button:has-text("Send")').click();
  await t.until('the offline coding-helper error in words', async () =>
    (await helper.locator('[role="alert"]').textContent({ timeout: 1000 }).catch(() => ''))?.includes(
      "The assistant service isn't available right now. (LLM gateway is not configured)",
    ),
  );

  const streamed =
    'data: "Start "\nid: 0\n\n: keep-alive\n\ndata: "with tests."\nevent: token\nid: 1\n\n' +
    'event: error\ndata: {"error":{"code":"STREAM_ERROR","message":"Connection interrupted during streaming"}}\n\n';
  await page.route('**/api/v1/internal/llm/quorb-coder-stream', (route) =>
    route.fulfill({ status: 200, contentType: 'text/event-stream', body: streamed }),
  );
  await helper.locator('textarea[aria-label="Message"]').fill('And then?');
  await helper.locator('button:has-text("Send")').click();
  await helper.locator('.message.assistant:has-text("Start with tests.")').waitFor({ timeout: 10_000 });
  const alert = await helper.locator('[role="alert"]').textContent();
  t.check('the cut-off answer is said in words', alert.includes('The answer was cut off.'), alert);
  await t.shot('assistant-helper.png');
  await page.unroute('**/api/v1/internal/llm/spec-decompose');
  await page.unroute('**/api/v1/internal/llm/quorb-coder-stream');
  // Back to the program's own health answer for the steps after these.
  await page.unroute('**/ipc/get_health_status');
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
}

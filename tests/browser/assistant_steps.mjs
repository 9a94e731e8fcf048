// The assistant in the Vazaruzuva panel. The program runs without a gateway address, so planning
// and the coding helper are offered disabled with the reason beside them.
// Then a program of its own, pointed at a stand-in gateway on loopback and holding a stored
// session, answers the page through its real routes: a refused plan is said in the gateway's words,
// the proposed phases are listed and one is added to the selected project's board (checked in the
// database), a refused helper call is said in words, and a streamed answer appears piece by piece,
// followed by the relay's own error once the gateway's stream breaks off. Every gateway call
// carries the session's bearer.
//
// `t` carries the page test's helpers: sql, check, until, shot, api; `programs` what starts a
// program of its own: browser, makeHome, startProgram, startProxy, serveDist, artefacts.
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';

const kPhaseName = 'Proposed login phase';
const kBearer = 'assistant-session-bearer';
const kProject = 'assistant-project';

async function selectProject(page, id) {
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', id);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${id}"]`, { timeout: 10_000 });
}

async function openAssistant(page, projectId) {
  await selectProject(page, projectId);
  await page.click('nav button[data-panel="vazaruzuva"]');
  const panel = page.locator('main[data-panel="vazaruzuva"]');
  await panel.locator('h1:has-text("Vazaruzuva")').waitFor({ timeout: 10_000 });
  return {
    plan: panel.locator('section:has(h2:has-text("Plan from description"))'),
    helper: panel.locator('section:has(h2:has-text("Coding helper"))'),
    reasons: panel.locator('[data-field="assistant-no-gateway"]'),
  };
}

// The gateway's invocation routes: each call is answered by the next reply queued for its path
// (a function of the response), and kept with its bearer.
function startGateway() {
  const seen = [];
  const replies = { '/v1/invoke': [], '/v1/invoke-stream': [] };
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      const path = new URL(req.url, 'http://x').pathname;
      let body = null;
      try {
        body = JSON.parse(text);
      } catch {}
      seen.push({ method: req.method, path, auth: req.headers.authorization ?? null, body });
      const reply = replies[path]?.shift();
      if (reply) return reply(res);
      res.writeHead(404, { 'content-type': 'application/json' });
      res.end('{"error":{"code":"NOT_FOUND","message":"no reply queued"}}');
    });
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => done({ server, seen, replies, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

const json = (status, value) => (res) => {
  res.writeHead(status, { 'content-type': 'application/json' });
  res.end(JSON.stringify(value));
};

export async function assistantSteps(page, home, t, projectId, programs) {
  const offline = await openAssistant(page, projectId);
  await offline.plan.locator('textarea[aria-label="Feature description"]').fill('Users sign in with email');
  await offline.helper.locator('textarea[aria-label="Message"]').fill('How do I start?');
  const reasons = await offline.reasons.allTextContents();
  t.check('without a gateway Plan and Send are disabled, with the reason in plain words',
    await offline.plan.locator('button:has-text("Plan from description")').isDisabled()
      && await offline.helper.locator('button:has-text("Send")').isDisabled()
      && reasons.length === 2 && reasons.every((reason) => reason.includes('has no gateway address')), reasons.join(' | '));
  await t.shot('assistant-no-gateway.png');
  // The main page as the steps after these expect it: freshly loaded, nothing typed.
  await page.reload();
  await page.waitForSelector('main[data-panel] h1', { timeout: 20_000 });

  const { browser, makeHome, startProgram, startProxy, serveDist, artefacts } = programs;
  const gateway = await startGateway();
  const gatewayHome = makeHome();
  gatewayHome.env.KESTRUNE_GATEWAY_URL = gateway.base;
  const program = await startProgram(gatewayHome);
  let proxy = null;
  const own = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const shot = (name) => own.screenshot({ path: join(artefacts, name) });
  try {
    t.sql(gatewayHome, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', 'Assistant project', 'goal');`);
    const stored = await fetch(`http://127.0.0.1:${program.port}/ipc/store_session_token`, {
      method: 'POST',
      headers: { 'X-Kestrune-Ipc': program.secret, 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: kBearer }),
    });
    t.check('the session is stored for the assistant', stored.status === 200, String(stored.status));
    const origin = serveDist
      ? `http://127.0.0.1:${(proxy = await startProxy(resolve(serveDist), program.port)).address().port}`
      : `http://127.0.0.1:${program.port}`;
    await own.goto(`${origin}/#ipc=${program.secret}`);
    await own.waitForSelector('main[data-panel] h1', { timeout: 20_000 });
    await own.locator('main h1').click();
    const { plan, helper, reasons: shownReasons } = await openAssistant(own, kProject);
    await t.until('the assistant offered once the program has a gateway', async () => (await shownReasons.count()) === 0);

    // Planning: the gateway refuses the first call, then proposes a phase.
    gateway.replies['/v1/invoke'].push(json(429, { error: { code: 'RATE', message: 'too many plans at once' } }));
    await plan.locator('textarea[aria-label="Feature description"]').fill('Users sign in with email');
    await plan.locator('button:has-text("Plan from description")').click();
    await t.until('the gateway\'s refusal of the plan in its words', async () =>
      (await plan.locator('[role="alert"]').textContent({ timeout: 1000 }).catch(() => ''))?.includes('too many plans at once'),
    );
    const phase = {
      name: kPhaseName,
      phase_order: 7,
      description: 'Email sign-in',
      tasks: ['Form', 'Session'],
      dependencies: [],
      deliverables: ['login page'],
      acceptance_criteria: ['a user can sign in'],
    };
    gateway.replies['/v1/invoke'].push(json(200, { result: { phases: [phase] }, usage: { tokens_consumed: 12, cost_usd: 0.01 } }));
    await plan.locator('button:has-text("Plan from description")').click();
    const proposed = plan.locator(`ol[aria-label="Proposed phases"] li:has-text("${kPhaseName}")`);
    await proposed.waitFor({ timeout: 10_000 });
    t.check('the proposed phase lists its tasks', (await proposed.textContent()).includes('Session'));
    const planCalls = gateway.seen.filter((r) => r.path === '/v1/invoke');
    t.check('each plan call reaches the gateway with the session bearer and the description',
      planCalls.length === 2 && planCalls.every((r) => r.auth === `Bearer ${kBearer}`
        && JSON.stringify(r.body?.input ?? '').includes('Users sign in with email')),
      JSON.stringify(planCalls));
    await proposed.locator('button:has-text("Add to board")').click();
    await proposed.locator('text=Added to the board').waitFor({ timeout: 10_000 });
    const added = t.sql(gatewayHome, `SELECT phase_order FROM phase WHERE project_id = '${kProject}' AND name = '${kPhaseName}'`);
    t.check('the accepted phase is on the board', added === '7', added);
    await shot('assistant-plan.png');

    // The coding helper: the gateway fails the first stream outright, then breaks the second off
    // after two pieces.
    gateway.replies['/v1/invoke-stream'].push((res) => {
      res.writeHead(502, { 'content-type': 'text/plain' });
      res.end('the model is asleep');
    });
    await helper.locator('textarea[aria-label="Message"]').fill('How do I start?');
    await helper.locator('button:has-text("Send")').click();
    await t.until('the failed helper call in words', async () => {
      const alert = (await helper.locator('[role="alert"]').textContent({ timeout: 1000 }).catch(() => '')) ?? '';
      return alert.includes("The assistant service couldn't answer.") && alert.includes('the model is asleep');
    });
    gateway.replies['/v1/invoke-stream'].push((res) => {
      res.writeHead(200, { 'content-type': 'text/event-stream' });
      res.write('data: "Start "\n\n');
      res.write(': keep-alive\n\n');
      // Broken off once its last piece is on the wire, without the end of the body.
      res.write('event: token\ndata: "with tests."\n\n', () => res.socket.destroy());
    });
    await helper.locator('textarea[aria-label="Message"]').fill('And then?');
    await helper.locator('button:has-text("Send")').click();
    await helper.locator('.message.assistant:has-text("Start with tests.")').waitFor({ timeout: 10_000 });
    await t.until('the cut-off answer said in words', async () =>
      ((await helper.locator('[role="alert"]').textContent({ timeout: 1000 }).catch(() => '')) ?? '').includes('The answer was cut off.'),
    );
    const streamCalls = gateway.seen.filter((r) => r.path === '/v1/invoke-stream');
    t.check('each helper call reaches the gateway\'s stream with the session bearer and the message',
      streamCalls.length === 2 && streamCalls.every((r) => r.auth === `Bearer ${kBearer}`)
        && JSON.stringify(streamCalls[1].body ?? '').includes('And then?'),
      JSON.stringify(streamCalls));
    await shot('assistant-helper.png');
  } finally {
    await own.close();
    proxy?.close();
    await program.stop();
    gateway.server.close();
  }
}

// The Agents panel's MCP server card and the project's last MCP client: the card shows the status
// the program reports through `get_health_status` (the page keeps it live from
// `sidecar-status-changed`, which the headless bridge offers no way to inject), and once the MCP
// server reports a client for the project, exactly as it does on an agent's `initialize`, the
// Last activity card names that client and when it was seen. The client opens its session with the
// program's real MCP server, which reports it.
//
// `t` carries the page test's helpers: check, until, shot, ipc (a desktop command through the
// bridge, its JSON answer), port (the program's local API port) and mcpPort (its MCP server's).

// How the card words each wire text the health answer can give (no failure reason: the answer
// leaves it out).
const kHealthLabels = { starting: 'Starting', running: 'Running', stopped: 'Stopped', failed: 'Failed', unknown: 'Unknown' };

// The Agents panel must be open on `projectId`, whose MCP token is `projectToken`.
export async function mcpStatusSteps(page, projectId, projectToken, t) {
  const health = await t.ipc('get_health_status');
  const reported = health?.sidecar_status;
  const expected = kHealthLabels[reported];
  if (!t.check('the program reports the MCP server\'s status by its wire text', expected !== undefined, JSON.stringify(health))) return;

  const card = page.locator('main[data-panel="agents"] section.card', { has: page.locator('h2', { hasText: 'MCP server' }) });
  const status = card.locator('[data-sidecar-status]');
  const shown = await t.until('the MCP server card', async () => {
    const text = ((await status.textContent().catch(() => null)) ?? '').trim();
    return text === expected ? text : null;
  }, 10_000).catch(async () => (await status.textContent().catch(() => null)) ?? 'no card');
  t.check('the Agents panel\'s MCP server card shows the reported status', shown === expected, `${reported} → ${shown}`);
  const chip = ((await page.locator('.project-bar .chip', { hasText: 'MCP' }).textContent().catch(() => null)) ?? '').trim();
  t.check('the project bar words the status with the same label', chip === `MCP ${expected}`, chip);

  const before = await t.ipc('get_agent_activity', { projectId });
  t.check('no MCP client is known for the project before the server reports one', before?.mcp === null, JSON.stringify(before));
  // The MCP server itself: an agent's client opens its session, and the server reports the client.
  const initialize = (headers) =>
    fetch(`http://127.0.0.1:${t.mcpPort}/mcp`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream', ...headers },
      body: JSON.stringify({
        jsonrpc: '2.0', id: 1, method: 'initialize',
        params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'claude-code', version: '2.1.0' } },
      }),
    });
  const anonymous = await initialize({});
  t.check('the MCP server refuses a client without the project\'s bearer', anonymous.status === 401, String(anonymous.status));
  const initialized = await initialize({ Authorization: `Bearer ${projectToken}` });
  t.check('the MCP server opens a session for the project\'s bearer', initialized.status === 200,
    `${initialized.status} ${await initialized.text()}`);
  await t.until('the MCP server\'s client report', async () => (await t.ipc('get_agent_activity', { projectId }))?.mcp ?? null, 10_000)
    .catch(() => null);

  const after = await t.ipc('get_agent_activity', { projectId });
  const lastSeen = after?.mcp?.last_seen;
  t.check('the program names the client it was told of', after?.mcp?.client_name === 'claude-code' && typeof lastSeen === 'string',
    JSON.stringify(after));
  const line = page.locator('[data-activity="mcp"]');
  // The card re-reads the activity every 10 s.
  const named = await line.locator(`time[datetime="${lastSeen}"]`).waitFor({ timeout: 20_000 }).then(() => true, () => false);
  const text = ((await line.textContent().catch(() => null)) ?? '').trim();
  t.check('the Agents panel shows the last MCP client with the time it was seen', named && text.includes('claude-code'), text);
  await t.shot('browser-mcp-status.png');
}

// A server that cannot stay up: the supervisor gives up after the restart limit, and the card says
// why (also on a page opened after the failure, which learns it from the health answer) and
// offers to start the server again, which brings it back on the same MCP port. The server's
// process is the program's child; `t.programPid` names the program.
export async function mcpRestartSteps(page, t) {
  const { readdirSync, readFileSync } = await import('node:fs');
  // The program's children as the kernel lists them for each of its threads, read from /proc: a
  // pgrep every 50 ms walked every process of the machine.
  const readOrEmpty = (file) => {
    try {
      return readFileSync(file, 'utf8');
    } catch {
      return '';
    }
  };
  const serverPid = () => {
    let threads = [];
    try {
      threads = readdirSync(`/proc/${t.programPid}/task`);
    } catch {
      return null;
    }
    const children = threads.flatMap((thread) => readOrEmpty(`/proc/${t.programPid}/task/${thread}/children`).split(' '))
      .map(Number).filter((pid) => Number.isInteger(pid) && pid > 0).sort((a, b) => a - b);
    return children.find((pid) => readOrEmpty(`/proc/${pid}/cmdline`).includes('kestrune-mcp-server')) ?? null;
  };
  const card = page.locator('main[data-panel="agents"] section.card', { has: page.locator('h2', { hasText: 'MCP server' }) });
  const status = card.locator('[data-sidecar-status]');
  const statusText = async () => ((await status.textContent().catch(() => null)) ?? '').trim();
  const kFailed = 'Failed: Restart limit exceeded';

  // Three restarts are allowed within a minute; the fourth end is the limit.
  let killed = null;
  for (let end = 0; end < 4; end += 1) {
    const pid = await t.until('the MCP server process', async () => {
      const now = serverPid();
      return now !== null && now !== killed ? now : null;
    }, 20_000).catch(() => null);
    if (!t.check(`the MCP server runs before its end ${end + 1}`, pid !== null)) return;
    process.kill(pid, 'SIGKILL');
    killed = pid;
  }
  const failed = await t.until('the failed card', async () => ((await statusText()) === kFailed ? true : null), 20_000)
    .then(() => true, () => false);
  t.check('the card says why the MCP server stopped', failed, await statusText());

  // The page opened after the failure: only the health answer can tell it why.
  await page.reload();
  await page.click('nav button[data-panel="agents"]');
  await page.waitForSelector('main[data-panel="agents"] h1:has-text("Agents")');
  const told = await t.until('the failed card after a reload', async () => ((await statusText()) === kFailed ? true : null), 10_000)
    .then(() => true, () => false);
  t.check('a page opened after the failure still says why', told, await statusText());
  const chip = ((await page.locator('.project-bar .chip', { hasText: 'MCP' }).textContent().catch(() => null)) ?? '').trim();
  t.check('the project bar says it too', chip === `MCP ${kFailed}`, chip);
  await t.shot('browser-mcp-failed.png');

  const restart = card.locator('button[data-sidecar-restart]');
  if (!t.check('the card offers to start the server again', (await restart.count()) === 1)) return;
  await restart.click();
  const running = await t.until('the running card', async () => ((await statusText()) === 'Running' ? true : null), 20_000)
    .then(() => true, () => false);
  t.check('starting it again from the page brings the server back', running, await statusText());
  t.check('the card no longer offers a start', (await restart.count()) === 0);
  const answered = await fetch(`http://127.0.0.1:${t.mcpPort}/mcp`, { method: 'POST' }).then((r) => r.status, () => 0);
  t.check('the server listens on the MCP port the agents know', answered === 401, String(answered));
}

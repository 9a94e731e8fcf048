// The MCP server as a real agent meets it: the official MCP SDK client (`Client` with
// `StreamableHTTPClientTransport`) against the real `kestrune --headless` in a throw-away home,
// which launches its MCP server. Two projects with real git folders get Claude Code and Codex
// installed through the API; the address and the bearer are read from the files the program wrote
// (.mcp.json, .codex/config.toml), never written here. Then every planning tool an agent relies on
// is called and checked against what its routes hold, and the loop of a real agent's road is
// closed: the installed Claude Code hook commands report a session and its writes, the client
// declares the intent under the same session id, the task goes to review through the tool, and
// the receipt lists the files as the ticket's.
//
//   node --test mcp_client.test.mjs                       (KESTRUNE_BINARY names the program)
//   node mcp_client.test.mjs --kestrune <program>
import { spawnSync } from 'node:child_process';
import { generateKeyPairSync } from 'node:crypto';
import { mkdirSync, readFileSync, readdirSync, writeFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  kestrune, kClientName, until, git, makeRepository, startProgram, claudeEntry, codexEntry, connect, tool,
  testHome, runHooks,
} from './program.mjs';

const kDecisionCount = 57; // more than one page of kestrune_list_decisions (50)

const run = testHome();
const { home, clients } = run;

test('an agent reaches the plan through the MCP server the program runs', { timeout: 240_000 }, async (t) => {
  assert.ok(kestrune && existsSync(kestrune), 'KESTRUNE_BINARY (or --kestrune) names the program');
  run.program = await startProgram(home);
  const program = run.program;
  const { api, ipc } = program;

  const projects = {};
  for (const name of ['alpha', 'beta']) {
    const folder = makeRepository(home.root, name);
    const created = await api('POST', '/project', {
      name, goal_statement: `ship ${name}`, constraints: '["No network calls in tests"]',
    });
    await api('POST', '/import/connect', { project_id: created.id, path: folder });
    for (const agent of ['claude-code', 'codex']) await api('POST', `/agents/${agent}/install`, { project_id: created.id });
    projects[name] = { id: created.id, folder };
  }
  const alpha = projects.alpha;
  await api('POST', `/active-project/${alpha.id}`);

  const claude = claudeEntry(alpha.folder);
  const codex = codexEntry(alpha.folder);
  assert.deepEqual(codex, claude, "Codex's entry names the same address and bearer as Claude Code's");
  assert.match(claude.url, /^http:\/\/127\.0\.0\.1:\d+\/mcp$/);

  await until(`the program's MCP server at ${claude.url}`, async () => {
    try {
      return (await fetch(claude.url, { method: 'POST' })).status === 401;
    } catch {
      return false;
    }
  }, 40_000);

  const client = await connect(claude);
  clients.push(client);

  await t.test('lists the tools the agent texts promise', async () => {
    const { tools } = await client.listTools();
    const names = tools.map((entry) => entry.name);
    for (const promised of ['kestrune_get_project_context', 'kestrune_list_decisions', 'kestrune_get_architecture',
      'kestrune_declare_intent', 'kestrune_check_constraint', 'kestrune_get_active_ticket', 'kestrune_set_active_ticket',
      'kestrune_update_task_status', 'kestrune_log_decision', 'kestrune_run_drift_check', 'kestrune_get_node',
      'kestrune_spec_neighbors', 'kestrune_topology_query']) {
      assert.ok(names.includes(promised), promised);
    }
    for (const entry of tools) assert.equal(entry.inputSchema.type, 'object', entry.name);
  });

  await t.test('kestrune_get_project_context answers the project the bearer opens', async () => {
    const context = await tool(client, 'kestrune_get_project_context');
    const stored = await api('GET', `/project/${alpha.id}`);
    assert.equal(context.project.id, alpha.id);
    assert.equal(context.project.goal_statement, stored.goal_statement);
    assert.equal(context.project.constraints, stored.constraints);
    assert.equal(context.project.mcp_token, null, 'the token is never handed back');
    assert.equal(context.active_ticket, null);
  });

  const phase = await api('POST', '/phase', { project_id: alpha.id, name: 'Build', phase_order: 1 });
  const task = await api('POST', '/task', { phase_id: phase.id, name: 'Write the parser', spec: 'parse', acceptance_criteria: 'parses' });
  const sessionId = `claude-session-${process.pid}`;
  let receiptId = null;

  await t.test('the installed hook commands report a session', async () => {
    const ran = runHooks(home, alpha.folder, 'SessionStart', { session_id: sessionId, source: 'startup' });
    assert.ok(ran > 0, 'Claude Code has SessionStart hooks installed');
  });

  await t.test('kestrune_set_active_ticket and kestrune_declare_intent with the session id', async () => {
    const set = await tool(client, 'kestrune_set_active_ticket', { task_id: task.id, agent_session_hint: sessionId });
    assert.equal(set.task.id, task.id);
    const declared = await tool(client, 'kestrune_declare_intent', {
      intent_text: 'write the parser for the config files', task_id: task.id, agent_session_hint: sessionId,
    });
    assert.ok(declared.intent.id, JSON.stringify(declared));
    assert.equal(declared.intent.session_id, sessionId);
    assert.ok(declared.project_map && ['full', 'grouped'].includes(declared.project_map.mode), JSON.stringify(declared));
    assert.ok(Array.isArray(declared.suggested_starts));
    const intents = await api('GET', `/work-intents?session_id=${encodeURIComponent(sessionId)}`);
    const listed = Array.isArray(intents) ? intents : intents.data ?? intents.intents;
    assert.ok(listed.some((intent) => intent.id === declared.intent.id), JSON.stringify(intents));
    const ticket = await tool(client, 'kestrune_get_active_ticket');
    assert.equal(ticket.ticket_line, `Kestrune-Ticket: ${task.id}`);
  });

  await t.test('kestrune_update_task_status moves the task; the hooks report real writes; review builds the receipt', async () => {
    const started = await tool(client, 'kestrune_update_task_status', { task_id: task.id, status: 'in_progress', agent_session_hint: sessionId });
    assert.equal(started.status, 'in_progress');
    assert.equal((await api('GET', `/task/${task.id}`)).status, 'in_progress');

    const written = ['src/parser.ts', 'src/config.ts'];
    mkdirSync(join(alpha.folder, 'src'), { recursive: true });
    for (const [index, path] of written.entries()) {
      const absolute = join(alpha.folder, path);
      writeFileSync(absolute, `export const part${index} = ${index};\n`);
      const toolName = index === 0 ? 'Write' : 'Edit';
      const ran = runHooks(home, alpha.folder, 'PostToolUse', {
        session_id: sessionId, tool_name: toolName, tool_input: { file_path: absolute }, tool_response: { success: true },
      }, toolName);
      assert.ok(ran > 0, `a PostToolUse hook records ${toolName}`);
    }

    // The watcher records each write as a change of the ticket on its own time; the review comes after.
    await until('the writes recorded as the ticket\'s changes', async () => {
      const changes = await api('GET', `/changes?project_id=${alpha.id}`);
      const listed = Array.isArray(changes) ? changes : changes.data ?? changes.changes ?? [];
      return written.every((path) => listed.some((change) => change.file_path === path && change.matched_task_id === task.id));
    }, 30_000);
    const review = await tool(client, 'kestrune_update_task_status', { task_id: task.id, status: 'review', agent_session_hint: sessionId });
    assert.equal(review.status, 'review');
    const receipts = await until('the receipt of the ticket', async () => {
      const listed = (await api('GET', `/tasks/${task.id}/receipts`)).receipts;
      return listed.length > 0 ? listed : null;
    }, 60_000);
    const receipt = receipts[0];
    assert.deepEqual([...receipt.sections.this_ticket].sort(), [...written].sort(), JSON.stringify(receipt));
    assert.deepEqual([...receipt.touched].sort(), [...written].sort());
    assert.equal(receipt.sources.sessions, 1, "the hooks' session is the ticket's");
    receiptId = receipt.id;
  });

  await t.test('kestrune_justify_receipt says why each answer it set aside recorded nothing', async () => {
    // The ticket has one criterion (AC1); the agent's session wrote both files.
    const answers = [
      [{ path: 'src/parser.ts', answer: 'criterion' }, /^no criterion given: name one of this ticket's criteria, AC1$/],
      [{ path: 'src/config.ts', answer: 'criterion', criterion: 'AC7' }, /^AC7 is not a criterion of this ticket: its criteria are AC1/],
    ];
    const done = await tool(client, 'kestrune_justify_receipt', {
      receipt_id: receiptId, files: answers.map(([file]) => file), agent_session_hint: sessionId,
    });
    assert.equal(done.facts_recorded, 0);
    assert.deepEqual(done.ignored, ['src/parser.ts', 'src/config.ts']);
    assert.deepEqual(done.ignored_reasons.map((entry) => entry.path), done.ignored);
    for (const [index, [, reason]] of answers.entries()) assert.match(done.ignored_reasons[index].reason, reason);

    const cited = await tool(client, 'kestrune_justify_receipt', {
      receipt_id: receiptId, files: [{ path: 'src/parser.ts', answer: 'criterion', criterion: 'AC1' }], agent_session_hint: sessionId,
    });
    assert.equal(cited.facts_recorded, 1, JSON.stringify(cited));
    assert.deepEqual(cited.ignored_reasons, []);
  });

  await t.test("a declaration with only the session id takes the developer's active ticket", async () => {
    // The developer starts the ticket and makes it the active one; the agent follows its session
    // text: it declares with its session id and no task_id, writes, and moves the task to review.
    const next = await api('POST', '/task', { phase_id: phase.id, name: 'Read the flags', spec: 'flags', acceptance_criteria: 'reads' });
    await api('PUT', `/task/${next.id}`, { status: 'in_progress' });
    await api('PUT', `/projects/${alpha.id}/active-ticket`, { task_id: next.id });
    const session = `claude-follower-${process.pid}`;
    runHooks(home, alpha.folder, 'SessionStart', { session_id: session, source: 'startup' });
    const declared = await tool(client, 'kestrune_declare_intent', { intent_text: 'read the flags', agent_session_hint: session });
    assert.equal(declared.intent.task_id, next.id, JSON.stringify(declared.intent));

    const written = ['src/flags.ts', 'src/options.ts'];
    for (const [index, path] of written.entries()) {
      const absolute = join(alpha.folder, path);
      writeFileSync(absolute, `export const flag${index} = ${index};\n`);
      const toolName = index === 0 ? 'Write' : 'Edit';
      runHooks(home, alpha.folder, 'PostToolUse', {
        session_id: session, tool_name: toolName, tool_input: { file_path: absolute }, tool_response: { success: true },
      }, toolName);
    }
    await until('the writes recorded as the ticket\'s changes', async () => {
      const changes = await api('GET', `/changes?project_id=${alpha.id}`);
      const listed = Array.isArray(changes) ? changes : changes.data ?? changes.changes ?? [];
      return written.every((path) => listed.some((change) => change.file_path === path && change.matched_task_id === next.id));
    }, 30_000);
    await tool(client, 'kestrune_update_task_status', { task_id: next.id, status: 'review', agent_session_hint: session });
    const [receipt] = await until('the receipt of the ticket', async () => {
      const listed = (await api('GET', `/tasks/${next.id}/receipts`)).receipts;
      return listed.length > 0 ? listed : null;
    }, 60_000);
    assert.deepEqual([...receipt.sections.this_ticket].sort(), [...written].sort(), JSON.stringify(receipt));
    assert.deepEqual([...receipt.touched].sort(), [...written].sort());
  });

  const decisionIds = [];
  for (let i = 0; i < kDecisionCount; i += 1) {
    const decision = await api('POST', '/decision', { project_id: alpha.id, decision: `Decision ${i}`, rationale: `reason ${i}`, made_by: 'user' });
    decisionIds.push(decision.id);
  }
  await api('PUT', `/decision/${decisionIds[3]}`, { forbids: '["git push --force"]' });

  await t.test('kestrune_list_decisions pages by offset until next_offset is null, every decision once', async () => {
    const seen = [];
    let offset = 0;
    let pages = 0;
    while (offset !== null) {
      const page = await tool(client, 'kestrune_list_decisions', { full: true, offset });
      for (const decision of page.decisions) {
        assert.ok(decision.rationale.startsWith('reason '), 'full text');
        seen.push(decision.id);
      }
      offset = page.next_offset;
      pages += 1;
      assert.ok(pages < 10);
    }
    assert.ok(pages > 1, 'more than one page');
    assert.equal(seen.length, new Set(seen).size, 'no decision twice');
    assert.deepEqual([...seen].sort(), [...decisionIds].sort());
  });

  await t.test('kestrune_log_decision records a decision', async () => {
    const logged = await tool(client, 'kestrune_log_decision', { decision: 'Parse with a hand-written lexer', rationale: 'no new dependency', agent_name: 'claude' });
    const stored = await api('GET', `/decision/${logged.id}`);
    assert.equal(stored.decision, 'Parse with a hand-written lexer');
    assert.equal(stored.made_by, 'agent');
  });

  await t.test('kestrune_check_constraint answers the constraints and the decisions the command hits', async () => {
    const hit = await tool(client, 'kestrune_check_constraint', { command: 'git push --force origin main' });
    assert.equal(hit.forbidden, true);
    assert.deepEqual(hit.decisions_hit.map((decision) => decision.id), [decisionIds[3]]);
    assert.deepEqual(hit.constraints, ['No network calls in tests']);
    const clear = await tool(client, 'kestrune_check_constraint', { command: 'git status' });
    assert.equal(clear.forbidden, false);
    // The forbidden command in another order or spelling is still that command; quoted, it is not run.
    for (const [command, words] of [
      ['git push origin main --force', ['git', 'push', '--force']],
      ['git push -f origin main', ['git', 'push', '-f']],
      ['git push --force-with-lease', ['git', 'push', '--force-with-lease']],
    ]) {
      const reordered = await tool(client, 'kestrune_check_constraint', { command });
      assert.equal(reordered.forbidden, true, command);
      assert.deepEqual(reordered.decisions_hit[0].matches, [{ item: 'git push --force', unit: command, words }], command);
    }
    const echoed = await tool(client, 'kestrune_check_constraint', { command: 'echo "git push --force"' });
    assert.equal(echoed.forbidden, false);
  });

  await t.test('kestrune_run_drift_check answers the drift report', async () => {
    const report = await tool(client, 'kestrune_run_drift_check');
    assert.equal(report.project_id, alpha.id, JSON.stringify(report).slice(0, 400));
    const reports = await api('GET', `/drift/reports?project_id=${alpha.id}`);
    assert.ok(JSON.stringify(reports).includes(report.id), 'the route stored the same report');
  });

  await t.test('kestrune_get_node opens a context node', async () => {
    const node = await api('POST', '/context-nodes', {
      project_id: alpha.id, name: 'Parser spec', type: 'spec', scope_level: 'project', content: 'The parser reads config files.',
    });
    const opened = await tool(client, 'kestrune_get_node', { node_id: node.id });
    assert.equal(opened.id, node.id);
    assert.equal(opened.content, 'The parser reads config files.');
  });

  await t.test('get_agent_activity shows the client and when it was last seen', async () => {
    const activity = await until('the client activity', async () => {
      const seen = await ipc('get_agent_activity', { projectId: alpha.id });
      return seen.mcp?.client_name === kClientName ? seen : null;
    }, 10_000);
    assert.ok(Date.parse(activity.mcp.last_seen) > Date.now() - 120_000, activity.mcp.last_seen);
  });

  await t.test("another project's token sees only its own project", async () => {
    const beta = await connect(claudeEntry(projects.beta.folder), 'beta-client');
    clients.push(beta);
    const context = await tool(beta, 'kestrune_get_project_context');
    assert.equal(context.project.id, projects.beta.id);
    const foreign = await beta.callTool({ name: 'kestrune_get_task', arguments: { task_id: task.id } });
    assert.equal(foreign.isError, true, 'a task of another project is not found');
  });

  await t.test('a wrong token is refused', async () => {
    await assert.rejects(connect({ url: claude.url, headers: { Authorization: 'Bearer not-a-project-token' } }, 'intruder'), (error) => error.code === 403 && /opens no Kestrune project/.test(error.message));
  });

  await t.test('an unknown tool is a protocol error', async () => {
    await assert.rejects(client.callTool({ name: 'kestrune_no_such_tool', arguments: {} }), (error) => error.code === -32602);
  });
});

// Six credentials an agent may write, each as a line of text. Built from pieces so that no scanner
// of this repository takes the source for a leak; `needles` are lower-case runs that must be found
// nowhere the program writes or answers, in whichever form the secret was sent.
function agentSecrets() {
  const aws = 'AKIA' + '2RTQ7WVKZLM4XNP8';
  const awsSecret = 'wJalrXUtnFEMI/K7MDENG/' + 'bPxRfiCY9vQz3Lk1Hs2Tq';
  const github = 'ghp_' + 'Xy9Zq8Wv7Ut6Sr5Qp4On' + '3Ml2Kj1Ih0Gf9Ed8Rt';
  const slack = 'xoxb-' + '2486013579-' + 'Hq7Lm3Np9Rs1Tv5';
  const stripe = 'sk_live_' + 'Ab3Cd4Ef5Gh6' + 'Ij7Kl8Mn9Op0';
  const password = 'Vq7pW2xR9z' + 'Kd4mT8';
  const keyBody = 'MIIEowIBAAKCAQEAu7Jx9Kq2' + 'Lw5Np8Rt3Vx6Zb9Cd2Fg5Hj8';
  const dashes = '-----';
  return [
    { kind: 'aws', line: `AWS_ACCESS_KEY_ID=${aws} AWS_SECRET_ACCESS_KEY=${awsSecret}`, values: [aws, awsSecret], needles: ['2rtq7wvkzlm4xnp8', 'bpxrficy9vqz3lk1hs2tq'] },
    { kind: 'github', line: `token ${github}`, values: [github], needles: ['xy9zq8wv7ut6sr5qp4on3ml2kj1ih0gf9ed8rt'] },
    { kind: 'slack', line: `bot ${slack}`, values: [slack], needles: ['hq7lm3np9rs1tv5'] },
    { kind: 'stripe', line: `charge with ${stripe}`, values: [stripe], needles: ['ab3cd4ef5gh6ij7kl8mn9op0'] },
    { kind: 'postgres', line: `postgres://app:${password}@db.internal:5432/app`, values: ['postgres'], needles: ['vq7pw2xr9zkd4mt8'] },
    { kind: 'private_key', line: `${dashes}BEGIN RSA PRIVATE KEY${dashes}\n${keyBody}\n${dashes}END RSA PRIVATE KEY${dashes}`, values: [], needles: ['miieowibaakcaqeau7jx9kq2lw5np8rt3vx6zb9cd2fg5hj8'] },
  ];
}

// A real 2048-bit RSA key, as `openssl genrsa 2048` prints it.
const rsaKey = generateKeyPairSync('rsa', { modulusLength: 2048, privateKeyEncoding: { type: 'pkcs1', format: 'pem' }, publicKeyEncoding: { type: 'spki', format: 'pem' } }).privateKey;

// Every 16-character block of the key's body and of its base64 form.
const rsaNeedles = [...blocksOf(rsaKey.split('\n').slice(1, -2).join('')), ...blocksOf(Buffer.from(rsaKey).toString('base64'))]
  .map((needle) => ({ kind: 'rsa_2048', needle }));

// The 16-character blocks of a text, lower-cased.
function blocksOf(text) {
  const blocks = [];
  for (let at = 0; at + 16 <= text.length; at += 16) blocks.push(text.slice(at, at + 16).toLowerCase());
  return blocks;
}

// A base64 text as the `base64` tool prints it: lines of `width` characters.
const wrapped = (base64, width, lineBreak) => base64.match(new RegExp(`.{1,${width}}`, 'g')).join(lineBreak);

const hex = (text) => text.charCodeAt(0).toString(16).toUpperCase().padStart(2, '0');

// A secret's line in each of the forms an agent's text may carry it: as typed, JSON-escaped
// (the first letter of each value as \u00XX, slashes as \/, line breaks as \n, the key block's
// KEY with an escaped K), percent-encoded (as a URL component, the first letter of each value
// encoded too) and base64-encoded: on one line, and wrapped as the `base64` tool wraps it.
const kForms = {
  plain: (secret) => secret.line,
  json: (secret) => secret.values.reduce((line, value) => line.replace(value, `\\u00${hex(value)}${value.slice(1)}`), secret.line)
    .replaceAll('/', '\\/').replaceAll('\n', '\\n').replace('PRIVATE KEY', 'PRIVATE \\u004bEY'),
  percent: (secret) => secret.values.reduce((line, value) => line.replace(encodeURIComponent(value), `%${hex(value)}${encodeURIComponent(value.slice(1))}`), encodeURIComponent(secret.line)),
  base64: (secret) => Buffer.from(secret.line).toString('base64'),
  'base64 at 76 columns': (secret) => wrapped(Buffer.from(secret.line).toString('base64'), 76, '\n'),
  'base64 at 64 columns, CRLF': (secret) => wrapped(Buffer.from(secret.line).toString('base64'), 64, '\r\n'),
};

// The lower-case needles of every secret in every form: the plain ones, and for the base64 form
// a run of its own text (the plain needles do not occur in it).
function everyNeedle(secrets) {
  const needles = [];
  for (const secret of secrets) {
    needles.push(...secret.needles.map((needle) => ({ kind: secret.kind, needle })));
    needles.push(...blocksOf(kForms.base64(secret).slice(8)).map((needle) => ({ kind: `${secret.kind} (base64)`, needle })));
  }
  return needles;
}

function needlesIn(text, needles) {
  const lowered = text.toLowerCase();
  return needles.filter(({ needle }) => lowered.includes(needle)).map(({ kind }) => kind);
}

// Every file below `folder`, read as raw bytes: "<path>: <kinds>" for those holding a needle.
function filesHolding(folder, needles, skip) {
  const found = [];
  const walk = (dir) => {
    for (const entry of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, entry.name);
      if (skip(path)) continue;
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) {
        const kinds = needlesIn(readFileSync(path, 'latin1'), needles);
        if (kinds.length > 0) found.push(`${path}: ${kinds.join(' ')}`);
      }
    }
  };
  walk(folder);
  return found;
}

test('no secret an agent writes through the MCP tools or the hooks is kept, exported or answered', { timeout: 240_000 }, async (t) => {
  assert.ok(kestrune && existsSync(kestrune), 'KESTRUNE_BINARY (or --kestrune) names the program');
  run.program ??= await startProgram(home);
  const { api } = run.program;
  const secrets = agentSecrets();
  const needles = [...everyNeedle(secrets), ...rsaNeedles];
  const texts = Object.entries(kForms).map(([form, encode]) => ({ form, text: secrets.map((secret) => encode(secret)).join('\n') }));

  const folder = makeRepository(home.root, 'vault');
  const wrappedKey = wrapped(Buffer.from(rsaKey).toString('base64'), 76, '\n');
  writeFileSync(join(folder, 'README.md'), `# vault\n\n${texts.map(({ text }) => text).join('\n\n')}\n\nThe deploy key:\n\n${wrappedKey}\n`);
  git(folder, 'add', 'README.md');
  git(folder, 'commit', '-q', '-m', 'readme');
  const project = await api('POST', '/project', { name: 'vault', goal_statement: 'keep nothing' });
  await api('POST', '/import/connect', { project_id: project.id, path: folder });
  await api('POST', `/agents/claude-code/install`, { project_id: project.id });
  await api('POST', `/active-project/${project.id}`);
  const entry = claudeEntry(folder);
  await until('the MCP server', async () => {
    try {
      return (await fetch(entry.url, { method: 'POST' })).status === 401;
    } catch {
      return false;
    }
  }, 40_000);
  const client = await connect(entry, 'vault-client');
  clients.push(client);
  const phase = await api('POST', '/phase', { project_id: project.id, name: 'Vault', phase_order: 1 });
  const answers = [];
  const sessionId = `vault-session-${process.pid}`;

  await t.test('decisions, tasks, comments and reports hold the secrets redacted', async () => {
    for (const { form, text } of texts) {
      const decision = await tool(client, 'kestrune_log_decision', { decision: `Keep the ${form} keys`, rationale: text, alternatives_considered: text, agent_name: 'claude' });
      answers.push(JSON.stringify(decision));
      assert.match(decision.rationale, /\[REDACTED:/, `${form}: ${decision.rationale}`);
      const task = await tool(client, 'kestrune_create_task', { phase_id: phase.id, name: `Parser ${kForms[form]({ line: secrets[0].values[0], values: [secrets[0].values[0]] })}`, spec: text, acceptance_criteria: text });
      answers.push(JSON.stringify(task));
      const comment = await tool(client, 'kestrune_add_task_comment', { task_id: task.id, body: text, agent_session_hint: sessionId });
      answers.push(JSON.stringify(comment));
      const certificate = { definitions: text, premises: text, analysis: text, edge_cases: text, counterexample: text, formal_conclusion: text, answer: 'YES' };
      const claims = { files_touched: ['src/vault.ts'], out_of_scope: [text.split('\n')[0]], acceptance_evidence: [{ criterion: 'keeps nothing', evidence: text }], notes: text };
      const report = await tool(client, 'kestrune_file_task_report', { task_id: task.id, certificate, claims, agent_session_hint: sessionId });
      answers.push(JSON.stringify(report));
      for (const [name, args] of [['kestrune_list_task_comments', { task_id: task.id }], ['kestrune_list_task_reports', { task_id: task.id }], ['kestrune_get_task', { task_id: task.id }]]) {
        answers.push(JSON.stringify(await tool(client, name, args)));
      }
    }
    answers.push(JSON.stringify(await tool(client, 'kestrune_list_decisions', { full: true })));
    for (const words of ['keys', 'token', 'bot', 'postgres', 'RSA', 'charge', 'AWS_ACCESS_KEY_ID']) {
      answers.push(JSON.stringify(await tool(client, 'kestrune_search', { query: words })));
    }
    for (const answer of answers) assert.deepEqual(needlesIn(answer, needles), [], answer.slice(0, 2000));
  });

  await t.test('a real key base64-wrapped at 76 or 64 columns, LF or CRLF, is one marker in a decision', async () => {
    const base64 = Buffer.from(rsaKey).toString('base64');
    for (const [width, lineBreak] of [[76, '\n'], [64, '\n'], [76, '\r\n'], [64, '\r\n']]) {
      const decision = await tool(client, 'kestrune_log_decision', { decision: `Deploy with the ${width}-column key`, rationale: `the key:\n${wrapped(base64, width, lineBreak)}\nkeep it`, agent_name: 'claude' });
      answers.push(JSON.stringify(decision));
      assert.equal(decision.rationale, 'the key:\n[REDACTED:private_key]\nkeep it', decision.rationale);
    }
    answers.push(JSON.stringify(await tool(client, 'kestrune_list_decisions', { full: true })));
    for (const answer of answers) assert.deepEqual(needlesIn(answer, needles), [], answer.slice(0, 2000));
  });

  await t.test("the developer's own decision through the page is kept as typed", async () => {
    const typed = 'Rotate with sk_live_' + 'Zz9Yy8Xx7Ww6Vv5Uu4';
    const decision = await api('POST', '/decision', { project_id: project.id, decision: 'Rotate keys', rationale: typed, made_by: 'user' }, { 'X-Kestrune-Actor': 'user' });
    assert.equal((await api('GET', `/decision/${decision.id}`)).rationale, typed);
  });

  await t.test('the installed hooks store prompts, commands and stop messages redacted', async () => {
    assert.ok(runHooks(home, folder, 'SessionStart', { session_id: sessionId, source: 'startup' }) > 0);
    for (const { text } of texts) {
      assert.ok(runHooks(home, folder, 'UserPromptSubmit', { session_id: sessionId, prompt: `Use these:\n${text}` }) > 0);
    }
    // A risky command and a scope admission are kept as utterances, each with the text around it.
    for (const [form, encode] of Object.entries(kForms)) {
      for (const secret of secrets) {
        const command = `git push --force origin main && echo '${encode(secret)}'`;
        assert.ok(runHooks(home, folder, 'PostToolUse', { session_id: sessionId, tool_name: 'Bash', tool_input: { command }, tool_response: {} }, 'Bash') > 0, form);
        runHooks(home, folder, 'Stop', { session_id: sessionId, last_assistant_message: `While I was at it I also fixed ${encode(secret)}` });
      }
    }
  });

  await t.test('the plan texts an agent writes with the local token alone are stored redacted, and a session starts with none', async () => {
    const token = await run.program.ipc('get_local_api_token');
    const agentApi = async (method, path, body) => {
      const answer = await fetch(`http://127.0.0.1:${run.program.port}/api/v1/internal${path}`, {
        method, headers: { 'Content-Type': 'application/json', 'X-Kestrune-Local-Token': token }, body: JSON.stringify(body),
      });
      const text = await answer.text();
      assert.ok(answer.status < 300, `${method} ${path}: ${answer.status} ${text}`);
      return text;
    };
    const text = texts.map(({ text }) => text).join('\n');
    const planAnswers = [
      await agentApi('PUT', `/project/${project.id}/architecture`, { content: text }),
      await agentApi('PUT', `/project/${project.id}`, { description: text, goal_statement: text, tech_stack: JSON.stringify({ notes: text }), constraints: JSON.stringify(text.split('\n')), non_goals: JSON.stringify([text]) }),
      await agentApi('POST', '/context-nodes', { project_id: project.id, name: 'Vault notes', type: 'spec', scope_level: 'project', scope_name: 'vault', content: text }),
      await agentApi('POST', '/phase', { project_id: project.id, name: 'Vault two', phase_order: 2, description: text, acceptance_criteria: text, boundary: text, deliverables: JSON.stringify([text]), dependencies: JSON.stringify([text]) }),
    ];
    for (const [name, args] of [['kestrune_get_architecture', {}], ['kestrune_list_context_nodes', {}], ['kestrune_list_phases', {}], ['kestrune_get_project_context', {}]]) {
      planAnswers.push(JSON.stringify(await tool(client, name, args)));
    }
    assert.ok(runHooks(home, folder, 'SessionStart', { session_id: `${sessionId}-2`, source: 'startup' }, undefined, planAnswers) > 0);
    assert.ok(planAnswers.some((answer) => answer.includes('[REDACTED:')), planAnswers.join('\n').slice(0, 2000));
    for (const answer of planAnswers) assert.deepEqual(needlesIn(answer, needles), [], answer.slice(0, 2000));
  });

  await t.test('the upload scan of a README holding them counts what it redacted', async () => {
    const scan = await run.program.ipc('vazaruzuva_scan_codebase', { path: folder });
    assert.deepEqual(needlesIn(JSON.stringify(scan), needles), [], JSON.stringify(scan).slice(0, 2000));
    assert.ok(Object.values(scan.redactions).reduce((sum, count) => sum + count, 0) >= secrets.length * texts.length, JSON.stringify(scan.redactions));
  });

  await t.test('an agent text that would carry control, bidi or invisible characters into instructions is refused', async () => {
    const task = await tool(client, 'kestrune_create_task', { phase_id: phase.id, name: 'Plain task' });
    const certificate = { definitions: 'd', premises: 'p', analysis: 'a', counterexample: 'c', formal_conclusion: 'f\u2066', answer: 'NO' };
    for (const [name, args, member] of [
      ['kestrune_log_decision', { decision: 'Ship\u202Eit', rationale: 'r' }, 'decision'],
      ['kestrune_log_decision', { decision: 'Ship', rationale: 'ring \u0007' }, 'rationale'],
      ['kestrune_add_task_comment', { task_id: task.id, body: 'x\u0000y' }, 'body'],
      ['kestrune_create_task', { phase_id: phase.id, name: 'Hidden', spec: 'a\u202Db' }, 'spec'],
      ['kestrune_file_task_report', { task_id: task.id, certificate }, 'certificate.formal_conclusion'],
      // The tag block spells ASCII that models read and a reader of the page does not see.
      ['kestrune_create_task', { phase_id: phase.id, name: 'Fix login\u{E0049}\u{E0067}\u{E006E}' }, 'name'],
      ['kestrune_create_task', { phase_id: phase.id, name: 'Hidden', spec: 'zero\u200Bwidth' }, 'spec'],
      ['kestrune_log_decision', { decision: 'Ship', rationale: 'soft\u00AD hyphen' }, 'rationale'],
      ['kestrune_add_task_comment', { task_id: task.id, body: 'hangul\u3164filler' }, 'body'],
    ]) {
      const result = await client.callTool({ name, arguments: args });
      const text = result.content?.[0]?.text ?? '';
      assert.equal(result.isError, true, `${name}: ${text}`);
      assert.match(text, new RegExp(`${member.replace('.', '\\.')} contains a disallowed character U\\+`), text);
    }
  });

  await t.test('nothing the program keeps holds a secret, and git adds no file under .kestrune/ holding agent text', async () => {
    await until('the decision export', async () => existsSync(join(folder, '.kestrune', 'decisions.md')) && readFileSync(join(folder, '.kestrune', 'decisions.md'), 'utf8').includes('Keep the base64 keys'));
    const skip = (path) => path === join(folder, 'README.md') || path === join(folder, '.git') || path.includes('node_modules')
      || path.startsWith(join(home.root, 'alpha')) || path.startsWith(join(home.root, 'beta'));
    // The texts did reach the main database (the write-ahead log as it stands included), redacted.
    const databases = [];
    const find = (dir) => {
      for (const entry of readdirSync(dir, { withFileTypes: true })) {
        if (entry.isDirectory()) find(join(dir, entry.name));
        else if (entry.name === 'kestrune.db' || entry.name === 'kestrune.db-wal') databases.push(join(dir, entry.name));
      }
    };
    find(home.env.XDG_DATA_HOME);
    assert.ok(databases.some((path) => path.endsWith('-wal')), databases.join(', '));
    const stored = databases.map((path) => readFileSync(path, 'latin1')).join('');
    for (const text of ['git push --force origin main', 'While I was at it', 'Keep the base64 keys', '[REDACTED:private_key]']) {
      assert.ok(stored.includes(text), `the database holds ${text}`);
    }
    assert.deepEqual(filesHolding(home.root, needles, skip), []);
    git(folder, 'add', '-A');
    const status = spawnSync('git', ['-C', folder, 'status', '--porcelain'], { encoding: 'utf8' }).stdout;
    assert.deepEqual(status.split('\n').filter((line) => line.includes('.kestrune/')), [], status);
  });
});

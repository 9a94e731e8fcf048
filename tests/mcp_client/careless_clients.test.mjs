// The MCP server as careless and hostile clients meet it, through the official MCP SDK client
// against the real `kestrune --headless`: clients that start a long call and leave, one
// project's bearer opening sessions in a loop, text with NUL characters, over-long arguments,
// cursors the lists never issued, huge offsets, lone surrogates and a wrong token. Each must leave
// every other agent served, be answered with a message naming what was wrong, and never write an
// ERROR record (the log filter turns those into crash reports).
//
//   node --test careless_clients.test.mjs                 (KESTRUNE_BINARY names the program)
import { readdirSync, readFileSync, existsSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { kestrune, until, makeRepository, startProgram, claudeEntry, connect, tool, testHome } from './program.mjs';

const kLeavingClients = 70;
// Far below the 10 s the abandoned calls would have held a thread each; the figure itself is
// measured by hand (see the report).
const kAnswerWithinMs = 1000;

// The records of the program's log (the MCP server's stderr records come in through its bridge).
function logRecords(home) {
  const folder = join(home.env.XDG_STATE_HOME, 'kestrune', 'logs');
  if (!existsSync(folder)) return [];
  const records = [];
  for (const name of readdirSync(folder).filter((entry) => entry.startsWith('kestrune.log.'))) {
    for (const line of readFileSync(join(folder, name), 'utf8').split('\n')) {
      if (!line.trim()) continue;
      try {
        records.push(JSON.parse(line));
      } catch {
        // a line being written
      }
    }
  }
  return records;
}

const messageOf = (record) => String(record.fields?.message ?? record.message ?? '');
const toolErrorRecords = (home) => logRecords(home).filter((record) =>
  String(record.level).toUpperCase() === 'ERROR' && messageOf(record).startsWith('tool error'));

// A tool call that must fail as a tool error whose text matches `pattern`.
async function refused(client, name, args, pattern) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content?.[0]?.text ?? '';
  assert.equal(result.isError, true, `${name} ${JSON.stringify(args).slice(0, 80)} answered ${text.slice(0, 200)}`);
  assert.match(text, pattern, `${name}: ${text.slice(0, 300)}`);
  return text;
}

// Calls made from a tool's own schema: a value of each member's type (the first choice of an
// enum, one item of a list), a member's path as the refusals name it ("files[0].path"), and a
// copy of the arguments with one member replaced.
function sample(schema) {
  if (schema.enum) return schema.enum[0];
  switch (schema.type) {
    case 'integer': return schema.minimum ?? 1;
    case 'boolean': return true;
    case 'array': return schema.items ? [sample(schema.items)] : [];
    case 'object': return Object.fromEntries(Object.entries(schema.properties ?? {}).map(([name, inner]) => [name, sample(inner)]));
    default: return 'x';
  }
}
const named = (path) => path.map((step, at) => (typeof step === 'number' ? `[${step}]` : at === 0 ? step : `.${step}`)).join('');
const escaped = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
function withValue(base, path, value) {
  const copy = structuredClone(base);
  let holder = copy;
  for (const step of path.slice(0, -1)) holder = holder[step];
  holder[path.at(-1)] = value;
  return copy;
}

const run = testHome();
const { home, clients } = run;

test('careless and hostile MCP clients leave every agent served and told what was wrong', { timeout: 280_000 }, async (t) => {
  assert.ok(kestrune && existsSync(kestrune), 'KESTRUNE_BINARY names the program');
  run.program = await startProgram(home);
  const program = run.program;
  const { api } = program;
  const entries = {};
  for (const name of ['alpha', 'beta']) {
    const folder = makeRepository(home.root, name);
    const created = await api('POST', '/project', { name, goal_statement: `ship ${name}` });
    await api('POST', '/import/connect', { project_id: created.id, path: folder });
    await api('POST', '/agents/claude-code/install', { project_id: created.id });
    entries[name] = claudeEntry(folder);
  }
  const { alpha, beta } = entries;
  await until('the MCP server', async () => {
    try {
      return (await fetch(alpha.url, { method: 'POST' })).status === 401;
    } catch {
      return false;
    }
  }, 40_000);
  const betaClient = await connect(beta, 'beta-agent');
  let alphaClient = await connect(alpha, 'alpha-agent');
  clients.push(betaClient, alphaClient);
  await tool(betaClient, 'kestrune_get_active_ticket');

  await t.test('clients that start kestrune_watch_topology and leave hold up no other project', async () => {
    const leaving = [];
    for (let i = 0; i < kLeavingClients; i += 1) leaving.push(await connect(alpha, `leaving-${i}`));
    const calls = leaving.map((client) => client.callTool({ name: 'kestrune_watch_topology', arguments: { wait_ms: 10_000 } }).catch(() => null));
    // Each client's call went out before its ping, which the server answers at once.
    await Promise.all(leaving.map((client) => client.ping()));
    await Promise.all(leaving.map((client) => client.close()));
    const started = performance.now();
    await tool(betaClient, 'kestrune_get_active_ticket');
    const took = performance.now() - started;
    assert.ok(took < kAnswerWithinMs, `beta's call took ${took.toFixed(1)} ms`);
    t.diagnostic(`kestrune_get_active_ticket of another project after ${kLeavingClients} abandoned watches: ${took.toFixed(1)} ms`);
    // The abandoned calls end long before their 10 s: with their clients, or earlier, when the
    // program closed their streams to make room for the same token's newer ones.
    await until('the abandoned watches ended', async () => {
      const records = logRecords(home);
      const abandoned = records.filter((record) => messageOf(record).startsWith('tool call abandoned')).length;
      const gaveWay = records.filter((record) => messageOf(record).startsWith('older event streams closed'))
        .reduce((sum, record) => sum + Number(record.fields?.closed ?? 0), 0);
      return abandoned + gaveWay >= kLeavingClients;
    }, 5_000);
    await Promise.all(calls);
  });

  await t.test("1,100 sessions opened with one project's token leave another project's session working", async () => {
    const initialize = JSON.stringify({
      jsonrpc: '2.0', id: 1, method: 'initialize',
      params: { protocolVersion: '2025-06-18', capabilities: {}, clientInfo: { name: 'looping', version: '1' } },
    });
    for (let batch = 0; batch < 22; batch += 1) {
      await Promise.all(Array.from({ length: 50 }, async () => {
        const answer = await fetch(alpha.url, {
          method: 'POST',
          headers: { ...alpha.headers, 'Content-Type': 'application/json', Accept: 'application/json, text/event-stream' },
          body: initialize,
        });
        assert.equal(answer.status, 200);
        await answer.text();
      }));
    }
    const ticket = await tool(betaClient, 'kestrune_get_active_ticket');
    assert.ok('task' in ticket);
    // alpha's own loop ended alpha's older sessions: its agent starts a new one.
    alphaClient = await connect(alpha, 'alpha-agent-again');
    clients.push(alphaClient);
  });

  await t.test('a request in an unknown session is told to initialize again', async () => {
    const answer = await fetch(alpha.url, {
      method: 'POST',
      headers: {
        ...alpha.headers, 'Content-Type': 'application/json', Accept: 'application/json', 'Mcp-Session-Id': '0'.repeat(32),
      },
      body: JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'ping' }),
    });
    assert.equal(answer.status, 404);
    assert.match((await answer.json()).error.message, /send initialize again/);
  });

  await t.test('a wrong bearer is answered as an invalid token', async () => {
    await assert.rejects(connect({ url: alpha.url, headers: { Authorization: 'Bearer not-a-project-token' } }, 'intruder'),
      (error) => error.code === 403 && /opens no Kestrune project/.test(error.message));
    const answer = await fetch(alpha.url, {
      method: 'POST', headers: { Authorization: 'Bearer not-a-project-token', 'Content-Type': 'application/json' }, body: '{}',
    });
    assert.equal(answer.status, 403);
    const challenge = answer.headers.get('www-authenticate');
    assert.match(challenge, /^Bearer /);
    assert.match(challenge, /error="invalid_token"/);
    assert.match(challenge, /error_description="[^"]+"/);
    assert.doesNotMatch(challenge, /resource_metadata/);
  });

  const before = toolErrorRecords(home).length;

  await t.test('NUL characters in text arguments are refused naming the argument', async () => {
    await refused(alphaClient, 'kestrune_search', { query: 'a\u0000b' }, /^query contains a disallowed character U\+0000/);
    await refused(alphaClient, 'kestrune_get_context_pointers', { scope: 'a\u0000b' }, /^scope contains a disallowed character U\+0000/);
    // Inside an object argument the program's own check names the member.
    const { project } = await tool(alphaClient, 'kestrune_get_project_context');
    const phase = await api('POST', '/phase', { project_id: project.id, name: 'NUL', phase_order: 1 });
    const task = await api('POST', '/task', { phase_id: phase.id, name: 'T' });
    const certificate = { definitions: 'd', premises: 'p', analysis: 'a\u0000b', counterexample: 'c', formal_conclusion: 'f', answer: 'YES' };
    await refused(alphaClient, 'kestrune_file_task_report', { task_id: task.id, certificate }, /certificate\.analysis contains a disallowed character U\+0000/);
  });

  await t.test('a report that follows the tool\'s own schema is taken, and one that leaves out a member the schema requires is refused naming it', async () => {
    const { tools } = await alphaClient.listTools();
    const report = tools.find((entry) => entry.name === 'kestrune_file_task_report');
    const { claims, certificate: certificateSchema } = report.inputSchema.properties;
    assert.deepEqual(claims.required, ['files_touched', 'out_of_scope', 'acceptance_evidence'], JSON.stringify(claims));
    assert.deepEqual(claims.properties.acceptance_evidence.items.required, ['criterion', 'evidence'], JSON.stringify(claims));
    assert.ok(certificateSchema.required.includes('premises'), JSON.stringify(certificateSchema));
    const { project } = await tool(alphaClient, 'kestrune_get_project_context');
    const phase = await api('POST', '/phase', { project_id: project.id, name: 'Reports', phase_order: 3 });
    const task = await api('POST', '/task', { phase_id: phase.id, name: 'Reported' });
    const certificate = { definitions: 'd', premises: 'p', analysis: 'a', counterexample: 'c', formal_conclusion: 'f', answer: 'YES' };
    for (const [args, pattern] of [
      [{ certificate, claims: { files_touched: ['src/a.c'] } }, /^missing argument `claims\.out_of_scope`/],
      [{ certificate, claims: { files_touched: ['src/a.c'], out_of_scope: [] } }, /^missing argument `claims\.acceptance_evidence`/],
      [{ certificate: { definitions: 'd' } }, /^missing argument `certificate\.premises`/],
      [{ certificate, claims: { files_touched: [], out_of_scope: [], acceptance_evidence: [{ criterion: 'c', evidence: 'e' }, {}] } },
        /^missing argument `claims\.acceptance_evidence\[1\]\.criterion`/],
    ]) {
      await refused(alphaClient, 'kestrune_file_task_report', { task_id: task.id, ...args }, pattern);
    }
    const filed = await tool(alphaClient, 'kestrune_file_task_report', {
      task_id: task.id, certificate, claims: { files_touched: ['src/a.c'], out_of_scope: [], acceptance_evidence: [] },
    });
    assert.equal(typeof filed, 'object', JSON.stringify(filed));
  });

  await t.test('every tool refuses an extra member and a wrongly typed one alike, naming it in its own words', async () => {
    // Generated over the tools' own schemas: every object a tool takes (its arguments, and any
    // object within them) gets a member it does not name, and every member a value of another type.
    const { tools } = await alphaClient.listTools();
    const placesOf = (schema, path = []) => [
      { path, schema },
      ...Object.entries(schema.properties ?? {}).flatMap(([name, inner]) => placesOf(inner, [...path, name])),
      ...(schema.type === 'array' && schema.items ? placesOf(schema.items, [...path, 0]) : []),
    ];
    let objects = 0;
    for (const entry of tools) {
      // Without `project`, so that a call let through reaches this project's own route and shows its answer.
      const { project: _related, ...base } = sample(entry.inputSchema);
      for (const { path, schema } of placesOf(entry.inputSchema)) {
        if (schema.type === 'object') {
          assert.equal(schema.additionalProperties, false, `${entry.name} ${named(path)}: the schema says an extra member is refused`);
          const extra = [...path, 'kestrune_extra'];
          const args = withValue(base, extra, 1);
          const text = await refused(alphaClient, entry.name, args, new RegExp(`^unknown argument \`${escaped(named(extra))}\`: `));
          assert.doesNotMatch(text, /HTTP \d|Failed to deserialize/);
          objects += 1;
        }
        if (path.length === 0) continue;
        const wrong = schema.type === 'string' ? ['x'] : 'x';
        const text = await refused(alphaClient, entry.name, withValue(base, path, wrong),
          new RegExp(`^argument \`${escaped(named(path))}\` must be an? ${schema.type}$`));
        assert.doesNotMatch(text, /HTTP \d|Failed to deserialize/);
      }
    }
    assert.ok(objects > tools.length, 'the objects within arguments were reached');
  });

  await t.test('over-long arguments are refused naming the argument and its limit', async () => {
    const huge = 'x'.repeat(1024 * 1024);
    await refused(alphaClient, 'kestrune_get_task', { task_id: huge }, /^argument `task_id` is 1048576 characters long; the tool takes at most 128$/);
    await refused(alphaClient, 'kestrune_search', { query: huge }, /^argument `query` is 1048576 characters long; the tool takes at most 2048$/);
  });

  await t.test('every text member of every tool, oversized, is refused naming it and its limit, echoes little and records nothing', async () => {
    // Generated over the tools' own schemas, as above: each string a tool takes, at any depth, 1.1 MB long.
    const { tools } = await alphaClient.listTools();
    const huge = 'x'.repeat(1100 * 1024);
    const kMostEchoedBytes = 400;
    const stringsOf = (schema, path = []) => [
      ...(schema.type === 'string' ? [{ path, schema }] : []),
      ...Object.entries(schema.properties ?? {}).flatMap(([name, inner]) => stringsOf(inner, [...path, name])),
      ...(schema.type === 'array' && schema.items ? stringsOf(schema.items, [...path, 0]) : []),
    ];
    // What a call may have recorded: the rows of every table an MCP tool writes (the sync log
    // included), and the ticket.
    const recorded = () => program.sql(['work_intent', 'decision_log', 'task', 'task_comment', 'task_report', 'ticket_receipt',
      'pending_receipt_claims', 'sync_op'].map((table) => `SELECT '${table}', COUNT(*) FROM ${table};`).join('')
      + 'SELECT active_task_id FROM project;');
    const before = recorded();
    let members = 0;
    for (const entry of tools) {
      const { project: _related, ...base } = sample(entry.inputSchema);
      for (const { path, schema } of stringsOf(entry.inputSchema)) {
        const where = named(path);
        const pattern = schema.enum
          ? new RegExp(`^argument \`${escaped(where)}\` must be one of: `)
          : new RegExp(`^argument \`${escaped(where)}\` is ${huge.length} characters long; the tool takes at most ${schema.maxLength}$`);
        assert.ok(schema.enum || Number.isInteger(schema.maxLength), `${entry.name} ${where}: the schema names the limit`);
        const result = await alphaClient.callTool({ name: entry.name, arguments: withValue(base, path, huge) });
        const text = result.content?.[0]?.text ?? '';
        assert.equal(result.isError, true, `${entry.name} ${where} answered ${text.slice(0, 200)}`);
        assert.ok(Buffer.byteLength(text) <= kMostEchoedBytes, `${entry.name} ${where}: ${Buffer.byteLength(text)} bytes: ${text.slice(0, 200)}`);
        assert.match(text, pattern, `${entry.name} ${where}`);
        members += 1;
      }
    }
    assert.ok(members > tools.length, 'the strings within arguments were reached');
    assert.equal(recorded(), before, 'nothing of the refused calls was recorded');
    // An empty search is named by the tool's own argument, not the route's.
    await refused(alphaClient, 'kestrune_search', { query: '' }, /^argument `query` must not be empty$/);
  });

  await t.test('every text member of every tool takes the characters its schema states in every script, and refuses one more in its own words', async () => {
    // Generated over the tools' own schemas, as above, with real ids beside the member under test so
    // that each call reaches the route's own checks: each string at its stated maxLength, in
    // characters of one, two, three and four UTF-8 bytes (a refusal of it quoting at most 80 of
    // them), and one character longer.
    const { tools } = await alphaClient.listTools();
    const { project } = await tool(alphaClient, 'kestrune_get_project_context');
    const phase = await api('POST', '/phase', { project_id: project.id, name: 'Scripts', phase_order: 4 });
    const task = await api('POST', '/task', { phase_id: phase.id, name: 'Scripts' });
    const node = await api('POST', '/context-nodes', { project_id: project.id, name: 'Scripts', type: 'spec', scope_level: 'project', content: 'c' });
    const known = { task_id: task.id, phase_id: phase.id, receipt_id: task.id, node_id: node.id, entity_type: 'task', entity_id: task.id };
    const withKnown = (value, path = []) => {
      if (Array.isArray(value)) return value.map((inner, at) => withKnown(inner, [...path, at]));
      if (value === null || typeof value !== 'object') return typeof path.at(-1) === 'string' && path.at(-1) in known ? known[path.at(-1)] : value;
      return Object.fromEntries(Object.entries(value).map(([name, inner]) => [name, withKnown(inner, [...path, name])]));
    };
    const scripts = [['Latin', 'a'], ['Cyrillic', '\u0436'], ['Han', '\u4E2D'], ['Gothic', '\u{10330}']];
    const stringsOf = (schema, path = []) => [
      ...(schema.type === 'string' && !schema.enum ? [{ path, schema }] : []),
      ...Object.entries(schema.properties ?? {}).flatMap(([name, inner]) => stringsOf(inner, [...path, name])),
      ...(schema.type === 'array' && schema.items ? stringsOf(schema.items, [...path, 0]) : []),
    ];
    const sizeWords = /bytes|characters long|exceeds|too long|the limit is|maximum size|Request Header|HTTP 4\d\d/i;
    // What a refusal quotes of a value it names.
    const kMostQuotedChars = 80;
    const faults = [];
    for (const entry of tools) {
      const { project: _related, ...sampled } = sample(entry.inputSchema);
      const base = withKnown(sampled);
      for (const { path, schema } of stringsOf(entry.inputSchema)) {
        const where = named(path);
        for (const [script, letter] of scripts) {
          const call = async (length) => {
            const result = await alphaClient.callTool({ name: entry.name, arguments: withValue(base, path, letter.repeat(length)) });
            return { refused: result.isError === true, text: result.content?.[0]?.text ?? '' };
          };
          const full = await call(schema.maxLength);
          if (full.refused && sizeWords.test(full.text)) {
            faults.push(`${entry.name} ${where}: ${schema.maxLength} ${script} characters refused: ${full.text.slice(0, 160)}`);
          }
          if (full.refused && full.text.includes(letter.repeat(kMostQuotedChars + 1))) {
            faults.push(`${entry.name} ${where}: a refusal quotes more than ${kMostQuotedChars} ${script} characters of it: ${full.text.slice(0, 160)}`);
          }
          const over = await call(schema.maxLength + 1);
          const own = `argument \`${where}\` is ${schema.maxLength + 1} characters long; the tool takes at most ${schema.maxLength}`;
          if (!over.refused || over.text !== own) {
            faults.push(`${entry.name} ${where}: ${schema.maxLength + 1} ${script} characters answered: ${over.text.slice(0, 160)}`);
          }
        }
      }
    }
    assert.deepEqual(faults, []);
  });

  await t.test('every integer member of every tool states its maximum and refuses one past it in its own words', async () => {
    const { tools } = await alphaClient.listTools();
    const faults = [];
    for (const entry of tools) {
      const { project: _related, ...base } = sample(entry.inputSchema);
      for (const [name, schema] of Object.entries(entry.inputSchema.properties ?? {})) {
        if (schema.type !== 'integer') continue;
        if (!Number.isSafeInteger(schema.maximum)) {
          faults.push(`${entry.name} ${name}: no maximum stated`);
          continue;
        }
        for (const past of [schema.maximum + 1, 2 ** 32, 2 ** 53 - 1].filter((value) => value > schema.maximum)) {
          const result = await alphaClient.callTool({ name: entry.name, arguments: { ...base, [name]: past } });
          const text = result.content?.[0]?.text ?? '';
          if (result.isError !== true || text !== `argument \`${name}\` must be at most ${schema.maximum}`) {
            faults.push(`${entry.name} ${name}=${past}: ${text.slice(0, 160)}`);
          }
        }
      }
    }
    assert.deepEqual(faults, []);
  });

  await t.test('a cursor the list did not issue is refused the same way by every list', async () => {
    const { project } = await tool(alphaClient, 'kestrune_get_project_context');
    const phase = await api('POST', '/phase', { project_id: project.id, name: 'Cursors', phase_order: 2 });
    for (const [name, args] of [['kestrune_list_phases', {}], ['kestrune_list_tasks', { phase_id: phase.id }],
      ['kestrune_list_context_nodes', {}], ['kestrune_list_hooks', {}]]) {
      await refused(alphaClient, name, { ...args, after: 'garbage-cursor' }, /^invalid cursor in `after`: not one this list handed out$/);
    }
  });

  await t.test('an offset near the largest integer is bounded', async () => {
    const session = alphaClient.transport.sessionId;
    const answer = await fetch(alpha.url, {
      method: 'POST',
      headers: { ...alpha.headers, 'Content-Type': 'application/json', Accept: 'application/json', 'Mcp-Session-Id': session },
      body: '{"jsonrpc":"2.0","id":8,"method":"tools/call","params":{"name":"kestrune_list_decisions","arguments":{"offset":9223372036854775757}}}',
    });
    const { result } = await answer.json();
    assert.equal(result.isError, true);
    assert.equal(result.content[0].text, 'argument `offset` must be at most 100000');
  });

  await t.test('a lone surrogate is named as one', async () => {
    const session = alphaClient.transport.sessionId;
    const answer = await fetch(alpha.url, {
      method: 'POST',
      headers: { ...alpha.headers, 'Content-Type': 'application/json', Accept: 'application/json', 'Mcp-Session-Id': session },
      body: '{"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"kestrune_search","arguments":{"query":"cut \\ud83d"}}}',
    });
    const reply = await answer.json();
    assert.match(reply.error.message, /^Parse error: lone surrogate \\uD83D in `query` at line 1 column \d+/, JSON.stringify(reply));
  });

  await t.test('none of these wrote an ERROR record', () => {
    assert.deepEqual(toolErrorRecords(home).slice(before), []);
  });
});

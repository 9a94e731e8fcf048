// The real program for the MCP client tests: a throw-away home, git folders as a developer has
// them, `kestrune --headless` started and its desktop-command bridge and internal API at hand, and
// the official SDK client connected with the entries the program wrote.
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync, openSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

export function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

export const kestrune = option('--kestrune') ?? process.env.KESTRUNE_BINARY;
export const kClientName = 'kestrune-mcp-client-test';
export const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

export async function until(what, probe, timeoutMs = 30_000) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await probe();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

// A home of its own: HOME and the XDG folders under one temporary folder.
export function makeHome() {
  const root = mkdtempSync(join(tmpdir(), 'kestrune-mcp-client-'));
  const home = join(root, 'home');
  const runtime = join(root, 'runtime');
  mkdirSync(home, { recursive: true });
  mkdirSync(runtime, { recursive: true, mode: 0o700 });
  const env = {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: runtime,
    PATH: '/usr/bin:/bin',
    KESTRUNE_LOG: 'info',
  };
  return { root, home, env };
}

export function git(folder, ...args) {
  const run = spawnSync('git', ['-C', folder, '-c', 'user.name=Test', '-c', 'user.email=test@example.invalid', ...args], { encoding: 'utf8' });
  if (run.status !== 0) throw new Error(`git ${args.join(' ')}: ${run.stderr}`);
}

// A project folder as a developer has it: a git repository with one commit.
export function makeRepository(root, name) {
  const folder = join(root, name);
  mkdirSync(folder, { recursive: true });
  git(folder, 'init', '-q');
  writeFileSync(join(folder, 'README.md'), `# ${name}\n`);
  git(folder, 'add', 'README.md');
  git(folder, 'commit', '-q', '-m', 'start');
  return folder;
}

export async function startProgram(home, extraEnv = {}) {
  const out = openSync(join(home.root, 'stdout.txt'), 'w');
  const err = openSync(join(home.root, 'stderr.txt'), 'w');
  const child = spawn(kestrune, ['--headless'], { env: { ...home.env, ...extraEnv }, stdio: ['ignore', out, err] });
  let exited = null;
  const ended = new Promise((done) => child.once('exit', (code, signal) => { exited = { code, signal }; done(); }));
  const manifest = join(home.home, '.kestrune', 'manifest.json');
  const port = await until('the manifest', () => {
    if (exited) throw new Error(`kestrune exited early (${JSON.stringify(exited)}): ${readFileSync(join(home.root, 'stderr.txt'), 'utf8')}`);
    try {
      const app = JSON.parse(readFileSync(manifest, 'utf8')).app;
      return app?.pid === child.pid && app.port ? app.port : null;
    } catch {
      return null;
    }
  });
  const secret = readFileSync(join(home.home, '.kestrune', 'ipc.token'), 'utf8').trim();
  const ipc = async (command, args = {}) => {
    const answer = await fetch(`http://127.0.0.1:${port}/ipc/${command}`, {
      method: 'POST', headers: { 'X-Kestrune-Ipc': secret, 'Content-Type': 'application/json' }, body: JSON.stringify(args),
    });
    const text = await answer.text();
    if (answer.status !== 200) throw new Error(`ipc ${command}: ${answer.status} ${text}`);
    return text === '' ? null : JSON.parse(text);
  };
  await ipc('wait_for_boot');
  const headers = {
    'Content-Type': 'application/json',
    'X-Kestrune-Local-Token': await ipc('get_local_api_token'),
    'X-Kestrune-UI-Capability': await ipc('get_ui_capability'),
  };
  // The internal API as the page calls it; the answer's JSON (null for none), failing on an error.
  const api = async (method, path, body, more = {}) => {
    const answer = await fetch(`http://127.0.0.1:${port}/api/v1/internal${path}`, {
      method, headers: { ...headers, ...more }, body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    if (answer.status >= 300) throw new Error(`${method} ${path}: ${answer.status} ${text}`);
    return text === '' ? null : JSON.parse(text);
  };
  const stop = async () => {
    if (exited) return;
    child.kill('SIGTERM');
    const overdue = setTimeout(() => child.kill('SIGKILL'), 10_000);
    await ended;
    clearTimeout(overdue);
  };
  // The program's main database, read as a developer would with the sqlite3 program.
  const sql = (statements) => {
    const db = join(home.env.XDG_DATA_HOME, 'dev.kestrune.desktop', '.kestrune', 'kestrune.db');
    const run = spawnSync('/usr/bin/sqlite3', ['-bail', '-cmd', '.timeout 5000', db, statements], { encoding: 'utf8' });
    if (run.status !== 0) throw new Error(`sqlite3 ${db}: ${run.error ?? run.stderr}`);
    return run.stdout.trim();
  };
  return { child, port, ipc, api, sql, stop, stderr: () => readFileSync(join(home.root, 'stderr.txt'), 'utf8') };
}

// The MCP entry the program wrote for Claude Code: its address and headers, as Claude Code reads them.
export function claudeEntry(folder) {
  const entry = JSON.parse(readFileSync(join(folder, '.mcp.json'), 'utf8')).mcpServers.kestrune;
  assert.equal(entry.type, 'http');
  return { url: entry.url, headers: entry.headers };
}

// The MCP entry the program wrote for Codex, from its TOML block.
export function codexEntry(folder) {
  const text = readFileSync(join(folder, '.codex', 'config.toml'), 'utf8');
  const block = text.slice(text.indexOf('[mcp_servers.kestrune]'));
  const url = JSON.parse(block.match(/^url = ("[^"\n]*")$/m)[1]);
  const authorization = JSON.parse(block.match(/^http_headers = \{ Authorization = ("[^"\n]*") \}$/m)[1]);
  return { url, headers: { Authorization: authorization } };
}

export async function connect(entry, name = kClientName) {
  const client = new Client({ name, version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(entry.url), { requestInit: { headers: entry.headers } });
  await client.connect(transport);
  return client;
}

// A tool call's answer: its text parsed as JSON, failing the test on a tool error.
export async function tool(client, name, args = {}) {
  const result = await client.callTool({ name, arguments: args });
  const text = result.content?.[0]?.text;
  assert.equal(result.isError ?? false, false, `${name} failed: ${text}`);
  return JSON.parse(text);
}


// A home, and what the file's tests start in it, torn down after them: the clients closed, the
// program stopped, the home removed unless a test failed (or KEEP_HOME is set).
export function testHome() {
  const home = makeHome();
  const run = { home, program: null, clients: [] };
  after(async () => {
    for (const client of run.clients) await client.close().catch(() => {});
    await run.program?.stop();
    if (!process.env.KEEP_HOME && (process.exitCode === undefined || process.exitCode === 0)) {
      rmSync(home.root, { recursive: true, force: true });
    }
  });
  return run;
}

// Runs the installed Claude Code hook commands of `event` whose matcher fits `toolName`, as Claude
// Code runs them: through /bin/sh -c in the project folder, the hook's JSON on standard input.
// The installed commands of `event` run as Claude Code runs them; what they print is added to
// `printed` when given.
export function runHooks(home, folder, event, input, toolName, printed) {
  const settings = JSON.parse(readFileSync(join(folder, '.claude', 'settings.json'), 'utf8'));
  let ran = 0;
  for (const group of settings.hooks?.[event] ?? []) {
    const matcher = group.matcher ?? '';
    if (toolName && matcher !== '' && matcher !== '*' && !new RegExp(`^(?:${matcher})$`).test(toolName)) continue;
    for (const hook of group.hooks ?? []) {
      if (hook.type !== 'command') continue;
      const run = spawnSync('/bin/sh', ['-c', hook.command], {
        cwd: folder,
        input: JSON.stringify({ hook_event_name: event, cwd: folder, ...input }),
        env: { ...home.env, CLAUDE_PROJECT_DIR: folder },
        encoding: 'utf8',
        timeout: 30_000,
      });
      assert.equal(run.status, 0, `${event} hook failed: ${run.stderr}`);
      printed?.push(run.stdout);
      ran += 1;
    }
  }
  return ran;
}

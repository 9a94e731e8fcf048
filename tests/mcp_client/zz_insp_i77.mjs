// temporary (not committed): the Inspector CLI against the real program
import { spawnSync } from 'node:child_process';
import { makeRepository, startProgram, makeHome, claudeEntry, until } from './program.mjs';
const home = makeHome();
const program = await startProgram(home);
try {
  const folder = makeRepository(home.root, 'alpha');
  const p = await program.api('POST', '/project', { name: 'alpha', goal_statement: 'ship' });
  await program.api('POST', '/import/connect', { project_id: p.id, path: folder });
  await program.api('POST', '/agents/claude-code/install', { project_id: p.id });
  const entry = claudeEntry(folder);
  await until('mcp', async () => { try { return (await fetch(entry.url, { method: 'POST' })).status === 401; } catch { return false; } }, 40_000);
  const run = (headers, label) => {
    const args = ['--prefer-offline', '-y', '@modelcontextprotocol/inspector@2.19.0', '--cli', entry.url, '--transport', 'http', '--method', 'tools/list'];
    for (const h of headers) args.push('--header', h);
    const r = spawnSync('npx', args, { cwd: '/tmp/i77/insp', encoding: 'utf8', timeout: 90_000, env: { ...process.env, HOME: home.home } });
    console.log(`== ${label}: exit ${r.status}\nstdout: ${r.stdout.slice(0, 400)}\nstderr: ${r.stderr.split("\n").filter((l) => !l.startsWith("npm warn")).join("\n").slice(0, 1200)}`);
  };
  run(['Authorization: Bearer not-a-project-token'], 'wrong bearer');
  run([], 'no bearer');
  run([`Authorization: ${entry.headers.Authorization}`], 'right bearer');
} finally {
  await program.stop();
}

// Sharing and the organisation, on a program of its own pointed at a stand-in gateway on loopback
// and signed in: the Organisation panel shows the active organisation, its teams (created,
// renamed, members added and removed, deleted), members and access requests (approved); an
// organisation project is asked for, joined into a folder typed in the page and archived; a local
// project is shared with a chosen team, reconnected, moved to another folder and unshared after a
// confirmation; its conflicts are closed with their kind's actions (a task's losing name written
// back); the project's grants are given and taken away. Every gateway request carries the page's
// session bearer, and each refusal (the gateway's, the program's, a copy already here and a member
// who may not decide) is shown in words.
import { mkdirSync, mkdtempSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, resolve } from 'node:path';

const kOrg = 'o1';
const kBearer = 'page-session';

// The gateway's organisation routes over an in-memory organisation; every request is kept.
function startGateway() {
  const seen = [];
  const org = {
    teams: [{ id: 't1', name: 'Core', members: [{ user_id: 'u2', display_name: 'Bea', is_team_admin: false }] }],
    members: [
      { user_id: 'u1', display_name: 'Dev', role: 'admin' },
      { user_id: 'u2', display_name: 'Bea', role: 'member' },
      { user_id: 'u3', identifier: 'cy@example.com', role: 'member' },
    ],
    projects: [
      { cloud_project_id: 'c-colleague', org_id: kOrg, name: 'Colleague project', capability: 'maintainer', op_project_id: 'colleague-op' },
      { cloud_project_id: 'c-locked', org_id: kOrg, name: 'Locked project', capability: null, op_project_id: 'locked-op' },
      { cloud_project_id: 'c-copy', org_id: kOrg, name: 'Copied project', capability: 'editor', op_project_id: 'editor-project' },
    ],
    grants: new Map(),
    requests: [
      { cloud_project_id: 'c-colleague', user_id: 'u3', identifier: 'cy@example.com', project_name: 'Colleague project' },
      // Another maintainer decides this one first.
      { cloud_project_id: 'c-colleague', user_id: 'u2', display_name: 'Bea', project_name: 'Colleague project', decidedElsewhere: true },
    ],
    nextTeam: 2,
    deepShareOnce: true,
    // The next share is taken and never answered: the gateway stalled.
    stallShareOnce: true,
    stalled: [],
  };
  const grantsOf = (pid) => org.grants.get(pid) ?? [];
  const answer = (res, status, body) => {
    res.writeHead(status, { 'content-type': 'application/json' });
    res.end(JSON.stringify(body));
  };
  const route = (method, parts, body) => {
    const [v1, scope, id, what, sub, subId, tail] = parts;
    if (v1 !== 'v1') return [404, { error: { code: 'NOT_FOUND', message: 'no such route' } }];
    if (scope === 'auth' && id === 'me') return [200, { id: 'u1', email: 'dev@example.com', org: { id: kOrg, role: 'admin' } }];
    if (scope === 'orgs' && id === kOrg) {
      if (what === 'projects' && method === 'GET' && !sub) return [200, { projects: org.projects }];
      if (what === 'projects' && method === 'POST') {
        org.projects.push({ cloud_project_id: 'c-shared', org_id: kOrg, name: body.name, capability: 'maintainer', op_project_id: body.op_project_id });
        return [201, { cloud_project_id: 'c-shared', org_id: kOrg }];
      }
      if (what === 'projects' && method === 'DELETE' && sub) {
        org.projects = org.projects.filter((p) => p.cloud_project_id !== sub);
        return [200, { archived: true }];
      }
      if (what === 'members' && method === 'GET') return [200, { members: org.members }];
      if (what === 'access-requests' && method === 'GET') return [200, { requests: org.requests }];
      if (what === 'teams') {
        const team = org.teams.find((t) => t.id === sub);
        if (!sub && method === 'GET') return [200, { teams: org.teams }];
        if (!sub && method === 'POST') {
          const made = { id: `t${org.nextTeam++}`, name: body.name, members: [] };
          org.teams.push(made);
          return [201, made];
        }
        if (!team) return [404, { error: { code: 'NOT_FOUND', message: 'no such team' } }];
        if (!subId && method === 'PATCH') {
          if (body.name === 'Refused') return [403, { error: { code: 'FORBIDDEN', message: 'only organisation admins rename teams' } }];
          team.name = body.name;
          return [200, team];
        }
        if (!subId && method === 'DELETE') {
          org.teams = org.teams.filter((t) => t !== team);
          return [200, { deleted: true }];
        }
        if (subId === 'members' && method === 'POST') {
          const person = org.members.find((m) => m.user_id === body.user_id);
          team.members.push({ ...person, is_team_admin: body.is_team_admin });
          return [201, { added: true }];
        }
        if (subId === 'members' && method === 'DELETE' && tail) {
          team.members = team.members.filter((m) => m.user_id !== tail);
          return [200, { removed: true }];
        }
      }
    }
    if (scope === 'projects' && id) {
      if (what === 'grants' && method === 'GET') return [200, { grants: grantsOf(id) }];
      if (what === 'grants' && method === 'PUT') {
        org.grants.set(id, [...grantsOf(id).filter((g) => g.grantee_kind !== body.grantee_kind || g.grantee_id !== body.grantee_id), body]);
        return [200, { grants: grantsOf(id) }];
      }
      if (what === 'grants' && method === 'DELETE' && sub && subId) {
        org.grants.set(id, grantsOf(id).filter((g) => g.grantee_kind !== sub || g.grantee_id !== subId));
        return [200, { grants: grantsOf(id) }];
      }
      if (what === 'access-requests' && method === 'POST' && !sub) {
        const project = org.projects.find((p) => p.cloud_project_id === id);
        if (project) project.access_requested = true;
        return [201, { requested: true }];
      }
      if (what === 'access-requests' && sub && subId === 'decision' && method === 'POST') {
        const pending = org.requests.find((r) => r.cloud_project_id === id && r.user_id === sub);
        org.requests = org.requests.filter((r) => r !== pending);
        if (!pending || pending.decidedElsewhere) return [404, { error: { code: 'REQUEST_NOT_FOUND', message: 'no pending request' } }];
        if (body.action === 'approve') org.grants.set(id, [...grantsOf(id), { grantee_kind: 'user', grantee_id: sub, capability: body.capability }]);
        return [200, { grants: grantsOf(id) }];
      }
    }
    return [404, { error: { code: 'NOT_FOUND', message: 'no such route' } }];
  };
  const server = createServer((req, res) => {
    let text = '';
    req.on('data', (chunk) => (text += chunk));
    req.on('end', () => {
      const url = new URL(req.url, 'http://x');
      seen.push({ method: req.method, path: url.pathname, auth: req.headers.authorization ?? null, body: text });
      let body = null;
      try {
        body = text ? JSON.parse(text) : null;
      } catch {}
      const parts = url.pathname.split('/').slice(1).map(decodeURIComponent);
      // The first share is answered with JSON nested far deeper than any reader goes.
      if (req.method === 'POST' && url.pathname === `/v1/orgs/${kOrg}/projects` && org.deepShareOnce) {
        org.deepShareOnce = false;
        res.writeHead(200, { 'content-type': 'application/json' });
        res.end('['.repeat(100_000) + ']'.repeat(100_000));
        return;
      }
      if (req.method === 'POST' && url.pathname === `/v1/orgs/${kOrg}/projects` && org.stallShareOnce) {
        org.stallShareOnce = false;
        org.stalled.push(res);
        return;
      }
      const [status, reply] = route(req.method, parts, body ?? {});
      answer(res, status, reply);
    });
  });
  return new Promise((done) =>
    server.listen(0, '127.0.0.1', () => done({ server, seen, org, base: `http://127.0.0.1:${server.address().port}` })),
  );
}

export async function sharingSteps(browser, { makeHome, startProgram, startProxy, serveDist, sql, check, until, settled, artefacts }) {
  const gateway = await startGateway();
  const home = makeHome();
  home.env.KESTRUNE_GATEWAY_URL = gateway.base;
  // Every gateway call's bound, short enough for the stalled share to be seen in the page.
  home.env.KESTRUNE_GATEWAY_CALL_LIMIT_MS = '4000';
  const folders = mkdtempSync(join(home.root, 'folders-'));
  const program = await startProgram(home);
  let proxy = null;
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const shot = (name) => page.screenshot({ path: join(artefacts, name) });
  const ipc = (command, body) =>
    fetch(`http://127.0.0.1:${program.port}/ipc/${command}`, {
      method: 'POST',
      headers: { 'X-Kestrune-Ipc': program.secret, 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
  const sent = (method, path) => gateway.seen.filter((r) => r.method === method && r.path === path);
  const sentOnce = async (what, method, path) =>
    until(what, () => sent(method, path)[0], 10_000).catch(() => null);
  // A two-step removal: ask, then confirm. Under a heavily loaded machine a re-read landing at the
  // moment of the first click can swallow it, so the question is asked again until the
  // confirmation shows (a few times at most), then confirmed.
  const askThenConfirm = async (ask, confirm) => {
    for (let attempt = 0; attempt < 3; attempt += 1) {
      await ask.click();
      if (await confirm.waitFor({ timeout: 5_000 }).then(() => true, () => false)) break;
    }
    await confirm.click();
  };
  const text = async (locator) => ((await locator.textContent({ timeout: 10_000 }).catch(() => null)) ?? '').trim();
  const refusal = (scope) => page.locator(`${scope} .sharing-refusal`).first();
  const notice = (title) => page.locator(`.notice:has-text("${title}")`).first();
  const openPanel = async (panel) => {
    await page.click(`nav button[data-panel="${panel}"]`);
    await page.waitForSelector(`main[data-panel="${panel}"] h1`, { timeout: 10_000 });
  };
  const openProject = async (name, id) => {
    await openPanel('projects');
    await page.click(`.projects-list [data-project-name="${name}"]`, { timeout: 10_000 });
    await page.waitForSelector(`.projects-detail[data-project-id="${id}"]`, { timeout: 10_000 });
  };
  try {
    sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('sharing-project', 'Sharing project', 'g'), ('editor-project', 'Editor project', 'g');
      INSERT INTO sync_state (project_id, cloud_project_id, org_id, status, role_cache)
        VALUES ('editor-project', 'c-editor', '${kOrg}', 'offline', 'editor');
      INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, created_at)
        VALUES ('k-editor', 'editor-project', 'dev-9:1', 'field', 'project', 'editor-project', 'name', 'Mine', 'Theirs', 'local', 'user', '2026-01-01T00:00:01.000Z');`);
    const origin = serveDist ? `http://127.0.0.1:${(proxy = await startProxy(resolve(serveDist), program.port)).address().port}` : `http://127.0.0.1:${program.port}`;
    await page.goto(`${origin}/#ipc=${program.secret}`);
    await page.waitForSelector('.app', { timeout: 20_000 });
    await openPanel('organization');
    const signedOut = await text(page.locator('main[data-panel="organization"] .empty-title'));
    check('signed out, the Organisation panel says why it shows nothing', signedOut === 'Not signed in', signedOut);

    // Signed in: the page restores the session, whose identity answer names the organisation.
    const stored = await ipc('store_session_token', { token: kBearer });
    check('the session is stored for the page', stored.status === 200, String(stored.status));
    await page.reload();
    await page.waitForSelector('.app', { timeout: 20_000 });
    await openPanel('organization');
    const orgShown = await page.waitForSelector(`.org-context [data-org-id="${kOrg}"]`, { timeout: 15_000 }).then(() => true, () => false);
    check('the Organisation panel shows the active organisation', orgShown);

    // Teams: created, renamed (the gateway refuses one name, in its words), members added and removed, deleted.
    const teams = page.locator('main[data-panel="organization"] .org-teams-card');
    await teams.locator('input[aria-label="New team name"]').fill('Web');
    await teams.locator('button:has-text("Create team")').click();
    const created = await sentOnce('the team creation', 'POST', `/v1/orgs/${kOrg}/teams`);
    check('a new team goes to the gateway with the session bearer', created?.auth === `Bearer ${kBearer}` && created?.body === '{"name":"Web"}',
      JSON.stringify(created));
    const web = teams.locator('.org-team[data-team-id="t2"]');
    check('the new team is listed', await web.waitFor({ timeout: 10_000 }).then(() => true, () => false));
    await web.locator('input[aria-label="Team name"]').fill('Refused');
    await web.locator('button:has-text("Rename")').click();
    const renameRefused = await text(refusal('.org-team[data-team-id="t2"]'));
    check('a refused rename is shown in the gateway\'s words', renameRefused.includes('only organisation admins rename teams'), renameRefused);
    await shot('browser-org-teams.png');

    const core = teams.locator('.org-team[data-team-id="t1"]');
    await core.locator('select[aria-label="Members to add"]').selectOption(['u3']);
    await core.locator('input[type="checkbox"]').check();
    await core.locator('button:has-text("Add to the team")').click();
    const added = await sentOnce('the member addition', 'POST', `/v1/orgs/${kOrg}/teams/t1/members`);
    check('adding a member sends who and whether as team admin', added?.body === '{"is_team_admin":true,"user_id":"u3"}', JSON.stringify(added));
    check('the added member is listed', await core.locator('.team-member[data-user-id="u3"]').waitFor({ timeout: 10_000 }).then(() => true, () => false));
    const bea = core.locator('.team-member[data-user-id="u2"]');
    await askThenConfirm(bea.locator('button:text-is("Remove")'), bea.locator('button:has-text("Confirm remove")'));
    check('removing a member asks first, then reaches the gateway',
      Boolean(await sentOnce('the member removal', 'DELETE', `/v1/orgs/${kOrg}/teams/t1/members/u2`)));
    await askThenConfirm(web.locator('button:text-is("Delete team")'), web.locator('button:has-text("Confirm delete team")'));
    check('a team is deleted after a confirmation', Boolean(await sentOnce('the team deletion', 'DELETE', `/v1/orgs/${kOrg}/teams/t2`)));
    check('the deleted team leaves the list', await web.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false));

    const members = await page.locator('.org-members li .record-title').allTextContents();
    check('the members are named by display name, else identifier', members.join(',') === 'Dev,Bea,cy@example.com', members.join(','));

    // An access request approved with the capability chosen.
    const request = page.locator('.access-request[data-request="c-colleague:u3"]');
    await request.waitFor({ timeout: 10_000 });
    check('an access request names who asks for what', (await text(request.locator('.record-main'))).includes('cy@example.com'));
    await request.locator('select[aria-label="Capability to grant"]').selectOption('viewer');
    await request.locator('button:has-text("Approve")').click();
    const decided = await sentOnce('the decision', 'POST', '/v1/projects/c-colleague/access-requests/u3/decision');
    check('approving sends the action and the capability', decided?.body === '{"action":"approve","capability":"viewer"}', JSON.stringify(decided));
    check('the decided request leaves the list', await request.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false));
    const elsewhere = page.locator('.access-request[data-request="c-colleague:u2"]');
    await elsewhere.locator('button:has-text("Deny")').click();
    const denied = await sentOnce('the denial', 'POST', '/v1/projects/c-colleague/access-requests/u2/decision');
    check('denying sends the action alone', denied?.body === '{"action":"deny"}', JSON.stringify(denied));
    check('a request decided elsewhere leaves the list without an error',
      (await elsewhere.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false)) &&
        (await page.locator('.org-access-requests-card .sharing-refusal').count()) === 0);

    // The organisation's projects: one is asked for, one joined into a folder typed in the page.
    const locked = page.locator('.org-project[data-cloud-project-id="c-locked"]');
    await locked.locator('button:has-text("Request access")').click();
    const asked = await sentOnce('the access request', 'POST', '/v1/projects/c-locked/access-requests');
    check('asking for access sends an empty object', asked?.body === '{}', JSON.stringify(asked));
    check('the project then shows as requested', await locked.locator('.badge:has-text("Access requested")').waitFor({ timeout: 10_000 }).then(() => true, () => false));

    const colleague = page.locator('.org-project[data-cloud-project-id="c-colleague"]');
    const missing = join(folders, 'not-there');
    await colleague.locator('input[aria-label="Folder for the project"]').fill(missing);
    await colleague.locator('button:has-text("Join into this folder")').click();
    const joinRefused = await text(refusal('.org-project[data-cloud-project-id="c-colleague"]'));
    check('joining into a folder that does not exist is refused in words', joinRefused !== '' && !joinRefused.includes('INTERNAL'), joinRefused);
    const copy = page.locator('.org-project[data-cloud-project-id="c-copy"]');
    await copy.locator('input[aria-label="Folder for the project"]').fill(folders);
    await copy.locator('button:has-text("Join into this folder")').click();
    const copyRefused = await text(refusal('.org-project[data-cloud-project-id="c-copy"]'));
    check('joining a project this computer holds already is refused in words, naming the copy and the remedy',
      copyRefused === 'a local project with this id already exists. "Copied project" is still on this computer as project editor-project, no longer synced: delete it in Projects to join again, or keep working in it unshared. Nothing was changed.', copyRefused);
    const joinFolder = join(folders, 'colleague');
    mkdirSync(joinFolder);
    await colleague.locator('input[aria-label="Folder for the project"]').fill(joinFolder);
    await colleague.locator('button:has-text("Join into this folder")').click();
    await notice('Project joined').waitFor({ timeout: 10_000 }).catch(() => {});
    const joined = await until('the joined project', () => sql(home, `SELECT role_cache || '|' || local_path FROM sync_state WHERE project_id = 'c-colleague'`), 10_000).catch(() => '');
    check('a joined project is recorded with its role and folder', joined === `maintainer|${realpathSync(joinFolder)}`, joined);
    await shot('browser-org-projects.png');

    // A local project shared with a chosen team.
    await openProject('Sharing project', 'sharing-project');
    const sharing = page.locator('.project-section-sharing');
    await sharing.locator('input[data-team-id="t1"]').check({ timeout: 10_000 });
    await sharing.locator('button:has-text("Share with the organisation")').click();
    const unusable = await text(refusal('.project-section-sharing'));
    check('a share answer the program cannot read is refused as the organisation service\'s error',
      unusable.startsWith('gateway answer unusable: ') && unusable.endsWith('The organisation service answered with an error; try again later.'),
      unusable);
    check('nothing is recorded for it', sql(home, `SELECT COUNT(*) FROM sync_state WHERE project_id = 'sharing-project'`) === '0');
    await sharing.locator('button:has-text("Share with the organisation")').click();
    const stalled = await until('the stalled share\'s refusal', async () => {
      const words = await text(refusal('.project-section-sharing'));
      return words.startsWith('gateway stalled: ') ? words : null;
    }, 15_000).catch(() => '');
    check('a share the gateway took and never answered is refused within the bound as a stall, in words',
      stalled.startsWith('gateway stalled: the gateway took the request') &&
        stalled.endsWith('The organisation service took the request but did not answer in time; try again later.'),
      stalled);
    check('nothing is recorded for the stalled share either', sql(home, `SELECT COUNT(*) FROM sync_state WHERE project_id = 'sharing-project'`) === '0');
    await sharing.locator('button:has-text("Share with the organisation")').click();
    const shared = await sentOnce('the share', 'POST', `/v1/orgs/${kOrg}/projects`);
    check('sharing sends the project and the team chosen, with the session bearer',
      shared?.auth === `Bearer ${kBearer}` && JSON.stringify(JSON.parse(shared.body)) === '{"name":"Sharing project","op_project_id":"sharing-project","team_ids":["t1"]}',
      JSON.stringify(shared));
    const role = await until('the shared project\'s sync chip', async () => {
      const chip = await text(sharing.locator('.sync-badge'));
      return chip.endsWith('Maintainer') ? chip : null;
    }, 10_000).catch(() => '');
    check('the shared project shows its sync status and the maintainer role', role !== '', role);
    await shot('browser-project-shared.png');

    await sharing.locator('button:has-text("Reconnect now")').click();
    check('reconnecting says what happened', await page.locator('.notice:has-text("Sync started"), .notice:has-text("Sync woken")').first()
      .waitFor({ timeout: 10_000 }).then(() => true, () => false));
    const file = join(folders, 'a-file');
    writeFileSync(file, 'x');
    await sharing.locator('input[aria-label="New folder"]').fill(file);
    await sharing.locator('button:has-text("Move to this folder")').click();
    const moveRefused = await text(refusal('.project-section-sharing .project-local-path'));
    check('moving to a file is refused in words', moveRefused.startsWith('path does not exist or is not a directory'), moveRefused);
    const moved = join(folders, 'moved');
    mkdirSync(moved);
    await sharing.locator('input[aria-label="New folder"]').fill(moved);
    await sharing.locator('button:has-text("Move to this folder")').click();
    const path = await until('the new folder', () => sql(home, `SELECT path FROM repo_connection WHERE project_id = 'sharing-project'`), 10_000).catch(() => '');
    check('the project moves to the folder chosen', path === realpathSync(moved), path);

    // Its conflicts closed with their kind's actions; another member's attempt is refused in words.
    sql(home, `INSERT INTO sync_conflict (id, project_id, op_id, kind, entity, entity_id, field, losing_value, winning_value, losing_actor, winning_actor, created_at)
      VALUES ('k-forged', 'sharing-project', 'dev-2:7', 'integrity', 'task', 'T7', NULL, 'BAD_SIG', 'sync unseal: signature does not verify', '', 'remote', '2026-01-01T00:00:01.000Z'),
             ('k-field', 'sharing-project', 'dev-2:8', 'field', 'project', 'sharing-project', 'name', 'Mine', 'Theirs', 'local', 'user', '2026-01-01T00:00:02.000Z'),
             ('k-task', 'sharing-project', 'dev-2:9', 'field', 'task', 'T-shared', 'name', 'My name', 'Their name', 'local', 'user', '2026-01-01T00:00:03.000Z');
      INSERT INTO phase (id, project_id, name, phase_order) VALUES ('P-shared', 'sharing-project', 'First', 1);
      INSERT INTO task (id, phase_id, name, status) VALUES ('T-shared', 'P-shared', 'Their name', 'pending');`);
    await page.reload();
    await page.waitForSelector('.app', { timeout: 20_000 });
    await openProject('Sharing project', 'sharing-project');
    const conflicts = page.locator('.project-section-sync-conflicts');
    const forged = conflicts.locator('[data-op-id="dev-2:7"]');
    // The actions a conflict offers follow this member's role: read once the page has its answers.
    await forged.waitFor({ timeout: 10_000 }).catch(() => {});
    await settled(page);
    const offered = await forged.locator('button').allTextContents().catch(() => []);
    check('an integrity conflict offers only Dismiss', offered.join(',') === 'Dismiss', offered.join(','));
    const field = conflicts.locator('[data-op-id="dev-2:8"]');
    const fieldOffered = await field.locator('button').allTextContents();
    check('a field conflict offers Keep theirs and Restore mine', fieldOffered.join(',') === 'Keep theirs,Restore mine', fieldOffered.join(','));
    await shot('browser-sync-conflict-actions.png');
    await forged.locator('button:has-text("Dismiss")').click();
    await field.locator('button:has-text("Keep theirs")').click();
    await conflicts.locator('[data-op-id="dev-2:9"] button:has-text("Restore mine")').click();
    const restored = await text(notice('Conflict resolved'));
    check('restoring mine says the value goes back to the others',
      await page.locator('.notice:has-text("Your version was written back")').first().waitFor({ timeout: 10_000 }).then(() => true, () => false), restored);
    const taskName = await until('the restored name', () => {
      const name = sql(home, `SELECT name FROM task WHERE id = 'T-shared'`);
      return name === 'My name' ? name : null;
    }, 10_000).catch(() => sql(home, `SELECT name FROM task WHERE id = 'T-shared'`));
    check('the losing value is written back', taskName === 'My name', taskName);
    const closed = await until('both conflicts closed', () => {
      const left = sql(home, `SELECT COUNT(*) FROM sync_conflict WHERE project_id = 'sharing-project' AND status = 'pending'`);
      return left === '0' ? left : null;
    }, 10_000).catch(() => sql(home, `SELECT COUNT(*) FROM sync_conflict WHERE project_id = 'sharing-project' AND status = 'pending'`));
    check('the conflicts are resolved with the chosen actions', closed === '0', closed);
    check('resolved conflicts leave the list', await forged.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false));

    await openProject('Editor project', 'editor-project');
    // An editor is offered no action it would be refused, and each conflict says who can resolve it.
    const editorConflict = page.locator('.project-section-sync-conflicts [data-op-id="dev-9:1"]');
    const whoCan = await text(editorConflict.locator('.conflict-resolver'));
    check('an editor is told that a maintainer resolves the conflict',
      whoCan === 'Only a maintainer of this project can resolve this conflict; ask one to choose what stays.', whoCan);
    check('an editor is offered no resolving action', (await editorConflict.locator('button').count()) === 0);

    // Its grants, given and taken away, from the organisation's project list.
    await openPanel('organization');
    const sharedRow = page.locator('.org-project[data-cloud-project-id="c-shared"]');
    await sharedRow.locator('button:has-text("Open here"), button:has-text("Manage access")').first().waitFor({ timeout: 10_000 });
    check('the shared project is listed as on this computer', (await sharedRow.getAttribute('data-offer')) === 'open');
    await sharedRow.locator('button:has-text("Manage access")').click();
    const grants = sharedRow.locator('.org-grants');
    await grants.locator('select[aria-label="Team or member"]').selectOption('team:t1');
    await grants.locator('select[aria-label="Capability"]').selectOption('editor');
    await grants.locator('button:has-text("Give access")').click();
    const granted = await sentOnce('the grant', 'PUT', '/v1/projects/c-shared/grants');
    check('giving access sends one grant', granted?.body === '{"capability":"editor","grantee_id":"t1","grantee_kind":"team"}', JSON.stringify(granted));
    const grantRow = grants.locator('.org-grant[data-grantee="team:t1"]');
    check('the new grant is listed by the team\'s name', (await text(grantRow.locator('.record-title'))).startsWith('Core'));
    await grantRow.locator('button:has-text("Remove")').click();
    check('a grant is taken away', Boolean(await sentOnce('the grant removal', 'DELETE', '/v1/projects/c-shared/grants/team/t1')));
    check('the removed grant leaves the list', await grantRow.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false));

    // The joined project archived in the organisation: its copy here is unlinked.
    const joinedRow = page.locator('.org-project[data-cloud-project-id="c-colleague"]');
    await askThenConfirm(joinedRow.locator('button:text-is("Archive")'), joinedRow.locator('button:has-text("Confirm archive")'));
    check('archiving asks first, then reaches the gateway', Boolean(await sentOnce('the archive', 'DELETE', `/v1/orgs/${kOrg}/projects/c-colleague`)));
    const archived = await text(notice('Project archived'));
    check('the archive says the copy here is no longer synced', archived.includes('Its copy on this computer is no longer synced.'), archived);
    check('the archived project\'s copy is gone', sql(home, `SELECT COUNT(*) FROM sync_state WHERE cloud_project_id = 'c-colleague'`) === '0');

    // Unshared after a confirmation: the Sharing section offers to share it again.
    await openProject('Sharing project', 'sharing-project');
    await askThenConfirm(sharing.locator('button:text-is("Stop sharing")'), sharing.locator('button:has-text("Confirm stop sharing")'));
    const unshared = await text(notice('Project no longer shared here'));
    check('unsharing says the organisation keeps its copy', unshared.includes('The organisation keeps its copy'), unshared);
    check('the project offers to be shared again',
      await sharing.locator('button:has-text("Share with the organisation")').waitFor({ timeout: 10_000 }).then(() => true, () => false));
    check('its sync record is gone', sql(home, `SELECT COUNT(*) FROM sync_state WHERE project_id = 'sharing-project'`) === '0');
    await shot('browser-project-unshared.png');

    const strays = gateway.seen.filter((r) => !r.path.startsWith('/v1/sync') && r.auth !== `Bearer ${kBearer}`);
    check('every organisation request carried the session bearer', strays.length === 0, JSON.stringify(strays));
  } finally {
    await page.close();
    proxy?.close();
    for (const res of gateway.org.stalled) res.destroy();
    gateway.server.close();
    await program.stop();
    rmSync(home.root, { recursive: true, force: true });
  }
}

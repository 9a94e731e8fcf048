// The Import panel: the page's own folder dialog is given up with Escape; a folder chosen in it is
// connected to the selected project
// and scanned while the panel shows its progress; the scan's items are listed by category with a
// readable preview; one is accepted, one moved to a named domain (a domain without a name is
// refused before sending), one edited; on the Gaps tab one gap is chosen for the second pass, the
// gaps' prices are shown and the second pass is run; a second-pass item is marked in the review,
// and the reviewed items are applied.
//
// `t` carries the page test's helpers: sql, check, until, shot, api.
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';

const kProject = 'import-project';

// A small web project: a manifest, a page of its router, a README and an architecture document.
function makeFixture(root) {
  const folder = join(root, 'import-repo');
  const files = {
    'package.json': JSON.stringify({ name: 'web', dependencies: { next: '14.0.0', react: '18.2.0', 'react-dom': '18.2.0' } }, null, 2),
    'app/page.tsx': 'export default function Home() { return null; }\n',
    'README.md': '# Web\n\nThe shop front.\n',
    'docs/architecture.md': '# Architecture\n\nPages render on the server.\n',
  };
  for (const [path, text] of Object.entries(files)) {
    mkdirSync(dirname(join(folder, path)), { recursive: true });
    writeFileSync(join(folder, path), text);
  }
  return folder;
}

export async function importSteps(page, home, t) {
  const folder = makeFixture(home.root);
  t.sql(home, `INSERT INTO project (id, name, goal_statement) VALUES ('${kProject}', 'Import project', '');`);
  await page.keyboard.press('Control+p');
  await page.fill('input[aria-label="Project id"]', kProject);
  await page.press('input[aria-label="Project id"]', 'Enter');
  await page.waitForSelector(`.project-name[data-project-id="${kProject}"]`);
  await page.click('nav button[data-panel="project-import"]');
  const panel = page.locator('main[data-panel="project-import"]');
  await panel.locator('h1:has-text("Import")').waitFor({ timeout: 10_000 });

  const quiet = await panel.getByText('No folder connected.').waitFor({ timeout: 15_000 }).then(() => true, () => false);
  t.check('a project without a folder says so in the Import panel', quiet && (await panel.getByText('No scan yet').count()) === 1);

  // Escape gives the folder dialog up, as the desktop's own dialogs do: nothing is connected.
  await panel.getByRole('button', { name: 'Choose folder…' }).click();
  const dialog = page.locator('[role="dialog"][aria-label="Choose a folder"]');
  const opened = await dialog.waitFor({ timeout: 10_000 }).then(() => true, () => false);
  await page.keyboard.press('Escape');
  const closed = opened && (await dialog.waitFor({ state: 'detached', timeout: 10_000 }).then(() => true, () => false));
  t.check('Escape closes the folder dialog', closed);
  t.check('and connects no folder', t.sql(home, `SELECT COUNT(*) FROM repo_connection WHERE project_id = '${kProject}'`) === '0');
  await panel.getByText('No folder connected.').waitFor({ timeout: 10_000 }).catch(() => null);

  // The scan's answer is held back for a moment to see the panel's progress.
  let releaseScan;
  const scanHeld = new Promise((done) => {
    releaseScan = done;
  });
  await page.route('**/api/v1/internal/import/scan', async (route) => {
    await scanHeld;
    await route.continue();
  });
  await panel.getByRole('button', { name: 'Choose folder…' }).click();
  const prompt = await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 }).catch(() => null);
  t.check('the Import panel asks for the folder in the page\'s dialog', prompt !== null);
  if (!prompt) return;
  await page.fill('[role="dialog"] input[aria-label="Folder"]', folder);
  await page.click('[role="dialog"] button:has-text("Choose")');
  const progress = await t
    .until('the scan in progress', async () => ((await panel.locator('.import-progress').textContent().catch(() => '')) ?? '').includes('Scanning the folder…') || null, 15_000)
    .then(() => true, () => false);
  t.check('the panel shows the scan in progress', progress);
  await t.shot('browser-import-scanning.png');
  t.check('the folder is connected before the scan answers',
    t.sql(home, `SELECT path || '|' || scan_status FROM repo_connection WHERE project_id = '${kProject}'`) === `${folder}|idle`);
  releaseScan();
  const answer = await t
    .until('the scan\'s answer', async () =>
      ((await panel.locator('.import-scan-summary').textContent().catch(() => '')) ?? '') ||
      ((await panel.locator('.import-folder [role="alert"]').textContent().catch(() => '')) ?? '') || null, 30_000)
    .then((text) => text, () => '');
  await page.unroute('**/api/v1/internal/import/scan');
  const shownFolder = await panel.locator('[data-field="folder"]').textContent({ timeout: 10_000 }).catch(() => '');
  t.check('the panel shows the connected folder', shownFolder === folder, shownFolder ?? '');
  const storedScan = () => page.evaluate((key) => localStorage.getItem(key), `kestrune_import_scan:${kProject}`);
  // The folder's status comes with the connection's next read, a moment after the summary.
  const reviewing = /^Scan found \d+ items? and \d+ gaps?\.$/.test(answer) && await t.until('the folder under review', async () =>
    (await storedScan()) !== null &&
    ((await panel.locator('[data-field="scan-status"]').textContent().catch(() => '')) ?? '') === 'reviewing' || null, 10_000)
    .then(() => true, () => false);
  const scanId = await storedScan();
  t.check('the scan\'s answer is summed up and the folder is under review', reviewing, answer);
  const found = scanId !== null &&
    t.sql(home, `SELECT count(*) FROM ingestion_item WHERE scan_id = '${scanId}' AND title = 'Node.js — web'`) === '1';
  if (!t.check('the scan writes the fixture\'s items under the scan the page keeps', found, String(scanId))) return;
  const itemCount = Number(t.sql(home, `SELECT count(*) FROM ingestion_item WHERE scan_id = '${scanId}'`));

  // Items by category, each with its preview, confidence, scope and change type.
  const rows = panel.locator('li.import-item');
  const listed = await t.until('the listed items', async () => ((await rows.count()) === itemCount ? true : null), 15_000).then(() => true, () => false);
  t.check('every item of the scan is listed', listed, `${await rows.count()} of ${itemCount}`);
  const categories = await panel.locator('section.import-category').evaluateAll((sections) => sections.map((s) => s.dataset.category));
  const stored = t.sql(home, `SELECT DISTINCT category FROM ingestion_item WHERE scan_id = '${scanId}' ORDER BY category`).split('\n');
  t.check('the items are grouped by category, tech stack first', categories[0] === 'tech_stack' &&
    JSON.stringify([...categories].sort()) === JSON.stringify(stored), categories.join(', '));
  const itemId = (path, category) =>
    t.sql(home, `SELECT id FROM ingestion_item WHERE scan_id = '${scanId}' AND source_path = '${path}' AND category = '${category}' LIMIT 1`);
  const rowOf = (id) => panel.locator(`li.import-item[data-item-id="${id}"]`);
  const stackId = t.sql(home, `SELECT id FROM ingestion_item WHERE scan_id = '${scanId}' AND category = 'tech_stack' AND title = 'Node.js — web'`);
  const stack = rowOf(stackId);
  t.check('the tech stack item is listed under its category with its facts',
    (await panel.locator('section[data-category="tech_stack"] .import-item-title').allTextContents()).includes('Node.js — web') &&
      ((await stack.locator('[data-field="change-type"]').textContent()) ?? '') === 'new' &&
      /^\d+% confidence$/.test((await stack.locator('[data-field="confidence"]').textContent()) ?? '') &&
      ((await stack.locator('[data-field="scope"]').textContent()) ?? '') === 'project');
  const readmeId = itemId('README.md', 'doc');
  const readme = rowOf(readmeId);
  const readmePreview = (await readme.locator('[data-field="preview"]').textContent().catch(() => '')) ?? '';
  t.check('a document shows its text, not the JSON it is stored in', readmePreview.includes('The shop front.') && !readmePreview.includes('"preview"'),
    readmePreview);
  await t.shot('browser-import-items.png');

  await readme.getByRole('button', { name: 'Accept' }).click();
  const accepted = await t
    .until('the accepted item', async () =>
      t.sql(home, `SELECT status FROM ingestion_item WHERE id = '${readmeId}'`) === 'accepted' && (await readme.getAttribute('data-status')) === 'accepted' ? true : null, 15_000)
    .then(() => true, () => false);
  t.check('accepting an item stores it and marks its row', accepted);

  await stack.getByRole('button', { name: 'Change scope' }).click();
  const scopeForm = stack.locator('form[aria-label="Scope of Node.js — web"]');
  await scopeForm.locator('select[aria-label="Scope level"]').selectOption('domain');
  await scopeForm.getByRole('button', { name: 'Save scope' }).click();
  const unnamed = ((await stack.locator('[role="alert"]').textContent({ timeout: 5_000 }).catch(() => '')) ?? '').trim();
  t.check('a domain without a name is refused before sending', unnamed === 'Name the domain.' &&
    t.sql(home, `SELECT scope_level FROM ingestion_item WHERE id = '${stackId}'`) === 'project', unnamed);
  await scopeForm.locator('input[aria-label="Scope name"]').fill(' Storefront ');
  await scopeForm.getByRole('button', { name: 'Save scope' }).click();
  const rescoped = await t
    .until('the new scope', async () =>
      t.sql(home, `SELECT scope_level || '|' || scope_name FROM ingestion_item WHERE id = '${stackId}'`) === 'domain|Storefront' &&
        ((await stack.locator('[data-field="scope"]').textContent().catch(() => '')) ?? '') === 'domain: Storefront' ? true : null, 15_000)
    .then(() => true, () => false);
  t.check('re-scoping an item stores the level and the trimmed name and shows them', rescoped);

  const archId = t.sql(home, `SELECT id FROM ingestion_item WHERE scan_id = '${scanId}' AND source_path = 'docs/architecture.md' LIMIT 1`);
  const arch = rowOf(archId);
  await arch.getByRole('button', { name: 'Edit' }).click();
  const editor = arch.locator('textarea[aria-label="Edited content"]');
  const startText = await editor.inputValue().catch(() => '');
  t.check('the edit starts from the text the node would hold', startText.includes('Pages render on the server.') && !startText.startsWith('{'), startText);
  await editor.fill('Pages render on the server; the API lives in app/api.');
  await arch.getByRole('button', { name: 'Save edit' }).click();
  const edited = await t
    .until('the edited item', async () =>
      t.sql(home, `SELECT status || '|' || content FROM ingestion_item WHERE id = '${archId}'`) === 'edited|Pages render on the server; the API lives in app/api.' &&
        ((await arch.locator('[data-field="preview"]').textContent().catch(() => '')) ?? '').includes('the API lives in app/api') ? true : null, 15_000)
    .then(() => true, () => false);
  t.check('an edit stores the edited content with the status edited and shows it', edited);
  await t.shot('browser-import-reviewed.png');

  // Another folder for a project linked to this one is refused with what brings it in.
  const other = join(home.root, 'import-other');
  mkdirSync(other, { recursive: true });
  await panel.getByRole('button', { name: 'Choose another folder…' }).click();
  await page.waitForSelector('[role="dialog"][aria-label="Choose a folder"]', { timeout: 10_000 }).catch(() => null);
  await page.fill('[role="dialog"] input[aria-label="Folder"]', other);
  await page.click('[role="dialog"] button:has-text("Choose")');
  const refusal = await panel.locator('.import-refusal').waitFor({ timeout: 10_000 }).then(
    async () => ((await panel.locator('.import-refusal').textContent()) ?? '').trim(), () => '');
  t.check('another folder is refused with the folder the project is linked to and what brings the other in',
    refusal.endsWith(`is already connected to ${folder}: import from that folder (Scan), or link the project to the other folder first (Projects, Link another folder…) and scan it then`),
    refusal);
  t.check('and the connection stays', t.sql(home, `SELECT path FROM repo_connection WHERE project_id = '${kProject}'`) === folder);

  // Gaps: one chosen for the second pass, the others left.
  await panel.locator('[role="tab"]:has-text("Gaps")').click();
  const gapIds = t.sql(home, `SELECT id FROM ingestion_gap WHERE scan_id = '${scanId}' ORDER BY created_at, rowid`).split('\n').filter(Boolean);
  if (gapIds.length === 0) {
    t.check('a scan without gaps says so', await panel.getByText('No gaps').waitFor({ timeout: 15_000 }).then(() => true, () => false));
    return;
  }
  const gapRows = panel.locator('li.import-gap');
  const gapsListed = await t.until('the gaps', async () => ((await gapRows.count()) === gapIds.length ? true : null), 15_000).then(() => true, () => false);
  t.check('the Gaps tab lists the scan\'s gaps with a checkbox each', gapsListed && (await gapRows.locator('input[type="checkbox"]').count()) === gapIds.length);
  const [chosen] = gapIds;
  await panel.locator(`li.import-gap[data-gap-id="${chosen}"] input[type="checkbox"]`).check();
  await panel.getByRole('button', { name: 'Choose for the second pass' }).click();
  const selected = await t
    .until('the chosen gap', async () =>
      t.sql(home, `SELECT group_concat(id || ':' || selected) FROM ingestion_gap WHERE scan_id = '${scanId}' AND selected = 1`) === `${chosen}:1` &&
        (await panel.locator(`li.import-gap[data-gap-id="${chosen}"]`).getAttribute('data-selected')) === '1' ? true : null, 15_000)
    .then(() => true, () => false);
  t.check('choosing a gap selects it alone for the second pass', selected &&
    ((await panel.locator('.import-gaps-saved').textContent()) ?? '') === '1 gap is chosen for the second pass.');
  await t.shot('browser-import-gaps.png');
  await secondPassSteps(page, panel, home, t, scanId, gapIds);
}

const textOf = async (locator) => ((await locator.textContent({ timeout: 15_000 }).catch(() => '')) ?? '').trim();

// The second pass and the apply. The program under test has no gateway address, so the run says
// "offline"; the item a second pass would add is seeded to see its mark in the review.
async function secondPassSteps(page, panel, home, t, scanId, gapIds) {
  const total = await textOf(panel.locator('[data-field="estimate-total"]'));
  const prices = await panel.locator('li.import-gap [data-field="gap-estimate"]').allTextContents();
  t.check('each gap shows its tokens and dollars, and the total is shown before the run',
    prices.length === gapIds.length && prices.every((text) => /^[\d,]+ tokens · \$\d/.test(text)) && /^All gaps: [\d,]+ tokens · \$\d/.test(total),
    `${prices.join(' | ')} / ${total}`);
  await panel.getByRole('button', { name: 'Run second pass' }).click();
  const ran = await t
    .until('the second pass\'s answer', async () =>
      (await panel.locator('[data-field="pass2-offline"]').count()) > 0 ? 'offline'
        : (await panel.locator('.import-pass2-result').count()) > 0 ? await textOf(panel.locator('.import-pass2-result'))
          : (await panel.locator('.import-second-pass [role="alert"]').count()) > 0 ? await textOf(panel.locator('.import-second-pass [role="alert"]'))
            : null, 20_000)
    .then((text) => text, () => '');
  t.check('without a gateway the second pass says offline', ran === 'offline', ran);
  await t.shot('browser-import-second-pass.png');

  t.sql(home, `INSERT INTO ingestion_item (project_id, scan_id, pass, category, source_path, title, content, confidence)
    VALUES ('${kProject}', '${scanId.replaceAll("'", "''")}', 2, 'spec', 'unknown', 'Spec: unknown',
      '{"dependencies":[],"module_name":"unknown","public_api":[],"purpose":"Billing service"}', 1.0);`);
  await page.reload();
  await page.click('nav button[data-panel="project-import"]');
  await panel.locator('[role="tab"]:has-text("Items")').click();
  const secondId = t.sql(home, `SELECT id FROM ingestion_item WHERE scan_id = '${scanId.replaceAll("'", "''")}' AND pass = 2 LIMIT 1`);
  const secondRow = panel.locator(`li.import-item[data-item-id="${secondId}"]`);
  const mark = await textOf(secondRow.locator('[data-field="pass"]'));
  const firstPassMarks = await panel.locator('li.import-item[data-pass="1"] [data-field="pass"]').count();
  t.check('a second-pass item is in the review list marked as second pass, the scan\'s own items are not',
    mark === 'second pass' && firstPassMarks === 0, `${mark} / ${firstPassMarks}`);

  await panel.getByRole('button', { name: 'Apply', exact: true }).click();
  const applied = await t
    .until('the apply\'s answer', async () =>
      (await panel.locator('.import-apply-result').count()) > 0 ? 'counts'
        : (await panel.locator('.import-apply [role="alert"]').count()) > 0 ? await textOf(panel.locator('.import-apply [role="alert"]'))
          : null, 30_000)
    .then((text) => text, () => '');
  const created = applied === 'counts' ? await textOf(panel.locator('.import-apply-result [data-field="nodes_created"] dd')) : '';
  t.check('the apply shows the nodes it created', created !== '' &&
    // The apply's own nodes: the project's field mirrors that its enrichment adds are not counted.
    created === t.sql(home, `SELECT count(*) FROM context_node WHERE project_id = '${kProject}'
      AND name NOT IN ('Project Description', 'Project Goal', 'Tech Stack', 'Non-Goals')
      AND name NOT LIKE 'Constraint [%'`), applied === 'counts' ? created : applied);
  await t.shot('browser-import-applied.png');
}

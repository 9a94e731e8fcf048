import { describe, expect, it } from 'vitest';
import {
  groupByCategory,
  type ImportItem,
  itemPreview,
  itemsPath,
  nodeText,
  rememberedScan,
  rememberScan,
  scanSummary,
  scopeBody,
  suggestedSources,
} from './project_import';

function item(id: string, category: string): ImportItem {
  return {
    id,
    project_id: 'p',
    scan_id: 's',
    pass: 1,
    category,
    source_path: '',
    title: id,
    content: '{}',
    confidence: 1,
    status: 'pending',
    change_type: 'new',
    scope_level: 'project',
    scope_name: '',
    created_at: '',
    updated_at: '',
  };
}

describe('items by category', () => {
  it('lists the known categories in the panel\'s order, keeping the list order inside each, unknown ones last', () => {
    const groups = groupByCategory([item('r1', 'route'), item('t', 'tech_stack'), item('x', 'zeta'), item('r2', 'route'), item('o', 'orphaned')]);
    expect(groups.map((g) => [g.category, g.label, g.items.map((i) => i.id)])).toEqual([
      ['tech_stack', 'Tech stack', ['t']],
      ['route', 'Routes', ['r1', 'r2']],
      ['orphaned', 'No longer found', ['o']],
      ['zeta', 'zeta', ['x']],
    ]);
  });
});

describe('item content', () => {
  it.each([
    ['a document preview', '{"preview":"# Title"}', '# Title', null],
    ['a schema with its ORM', '{"content":"model User {}","orm":"prisma"}', 'model User {}', '{\n  "orm": "prisma"\n}'],
    ['the directory tree', '{"tree":"src/\\n  main.rs"}', 'src/\n  main.rs', null],
    ['preview before content', '{"content":"b","preview":"a"}', 'a', null],
    ['a CI file with its provider', '{"preview":"on: push","provider":"github"}', 'on: push', '{\n  "provider": "github"\n}'],
    ['no text member', '{"variables":["DB_NAME"]}', '{\n  "variables": [\n    "DB_NAME"\n  ]\n}', null],
    ['an empty object', '{}', '', null],
    ['an orphan\'s empty content', '', '', null],
    ['edited plain text', 'Use Postgres.', 'Use Postgres.', null],
  ])('%s previews its readable text', (_what, content, text, details) => {
    expect(itemPreview(content)).toEqual({ text, details });
  });

  it.each([
    ['only a wrapper', '{"preview":"# Title"}', '# Title'],
    ['a wrapper with its ORM', '{"orm":"prisma","content":"model A {}"}', 'model A {}'],
    ['a member that is no wrapper keeps the JSON', '{"vendor":"x","file":"a","preview":"p"}', '{"vendor":"x","file":"a","preview":"p"}'],
    ['an empty object', '{}', '{}'],
    ['a wrapper without text', '{"file":"a.sql"}', '{"file":"a.sql"}'],
    ['plain text', 'Use Postgres.', 'Use Postgres.'],
    ['broken JSON', '{"preview":', '{"preview":'],
  ])('the node text of %s', (_what, content, text) => {
    expect(nodeText(content)).toBe(text);
  });
});

describe('review writes', () => {
  it.each([
    ['project', '  ignored ', { ok: true, body: { scope_level: 'project', scope_name: '' } }],
    ['domain', ' Billing ', { ok: true, body: { scope_level: 'domain', scope_name: 'Billing' } }],
    ['feature', '  ', { ok: false, message: 'Name the feature.' }],
  ] as const)('scope %s named "%s"', (level, name, expected) => {
    expect(scopeBody(level, name)).toEqual(expected);
  });

  it('names the scan in the query', () => {
    expect(itemsPath('a b&c')).toBe('/api/v1/internal/import/items?scan_id=a+b%26c');
  });

  it.each([
    ['["README.md","docs/"]', ['README.md', 'docs/']],
    ['[1,"a",null]', ['a']],
    ['{"a":1}', []],
    ['not json', []],
  ])('suggested sources of %s', (text, sources) => {
    expect(suggestedSources({ suggested_sources: text })).toEqual(sources);
  });

  it('sums a scan up', () => {
    expect(scanSummary({ scan_id: 's', items_count: 1, gaps_count: 0, is_rescan: false })).toBe('Scan found 1 item and 0 gaps.');
    expect(scanSummary({ scan_id: 's', items_count: 3, gaps_count: 1, is_rescan: true })).toBe('Rescan found 3 items and 1 gap.');
  });
});

describe('the remembered scan', () => {
  it('is kept per project and survives a storage that refuses', () => {
    const values = new Map<string, string>();
    const storage = { getItem: (key: string) => values.get(key) ?? null, setItem: (key: string, value: string) => void values.set(key, value) };
    rememberScan(storage, 'p1', 'scan-1');
    expect(rememberedScan(storage, 'p1')).toBe('scan-1');
    expect(rememberedScan(storage, 'p2')).toBeNull();
    const refusing = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('denied');
      },
    };
    expect(() => rememberScan(refusing, 'p1', 's')).not.toThrow();
    expect(rememberedScan(refusing, 'p1')).toBeNull();
    expect(rememberedScan(null, 'p1')).toBeNull();
  });
});

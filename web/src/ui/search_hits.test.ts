import { describe, expect, it } from 'vitest';
import { hitProject, hitView, searchPath, type SearchHit, snippetText } from './search_hits';

const hit = (entity_type: SearchHit['entity_type'], entity_id: string): SearchHit => ({ entity_type, entity_id, name: 'n', content: '' });

// Records as the program answers them; a path it has no record for answers undefined (404).
const records: Record<string, unknown> = {
  '/api/v1/internal/phase/ph1': { id: 'ph1', project_id: 'p1' },
  '/api/v1/internal/task/t1': { id: 't1', phase_id: 'ph1' },
  '/api/v1/internal/task/t-orphan': { id: 't-orphan', phase_id: 'ph-gone' },
  '/api/v1/internal/context-nodes/n%2F1': { id: 'n/1', project_id: 'p2' },
};
const read = async (path: string) => records[path];

describe('the project a hit opens in', () => {
  it.each([
    { what: 'a project is its own', hit: hit('project', 'p9'), project: 'p9' },
    { what: 'a phase names it', hit: hit('phase', 'ph1'), project: 'p1' },
    { what: 'a task through its phase', hit: hit('task', 't1'), project: 'p1' },
    { what: 'a context node names it (id escaped in the path)', hit: hit('context_node', 'n/1'), project: 'p2' },
    { what: 'a deleted phase has none', hit: hit('phase', 'gone'), project: null },
    { what: 'a task whose phase is gone has none', hit: hit('task', 't-orphan'), project: null },
    { what: 'an unknown kind has none', hit: { ...hit('task', 't1'), entity_type: 'decision' as SearchHit['entity_type'] }, project: null },
  ])('$what', async ({ hit: h, project }) => {
    expect(await hitProject(h, read)).toBe(project);
  });
});

describe('search requests and views', () => {
  it('searches one project or every project, the text escaped', () => {
    expect(searchPath('a&b "c"', 'p 1')).toBe('/api/v1/internal/search?q=a%26b+%22c%22&project_id=p+1');
    expect(searchPath('gateway', null)).toBe('/api/v1/internal/search?q=gateway');
  });

  it('opens each kind in its own view', () => {
    expect(hitView('project')).toEqual({ panel: 'projects' });
    expect(hitView('phase')).toEqual({ panel: 'phase-planner' });
    expect(hitView('task')).toEqual({ panel: 'task-manager' });
    expect(hitView('context_node')).toEqual({ panel: 'spec-editor', tab: 'spec' });
    expect(hitView('decision')).toBeNull();
  });
});

describe('the matching text under a hit', () => {
  it.each([
    ['Route every quokka request…', 'Route every quokka request…'],
    ['  [] []  ', null],
    ['{} []', null],
    ['', null],
    ['[] Ünïcode []', 'Ünïcode'],
    ['[] 42', '42'],
    // Stored JSON reads as text, its names and values kept.
    ['[{"name":"node","source":"package.json","version":"20"}]', 'name: node, source: package.json, version: 20'],
    ['["No network calls","Say \\"no\\" to ORMs"] []', 'No network calls, Say "no" to ORMs'],
    // A snippet cut inside a string, with an escaped line break.
    ['…"preview":"# Demo\\n\\nA billing service…', '…preview: # Demo A billing service…'],
    ['Use a "cache" here', 'Use a "cache" here'],
  ])('%j shows %j', (content, shown) => {
    expect(snippetText(content)).toBe(shown);
  });
});

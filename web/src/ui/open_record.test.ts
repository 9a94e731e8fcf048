import { beforeEach, describe, expect, it, vi } from 'vitest';
import type { Navigation } from '../services';
import { openSearchHit, type OpenDeps } from './open_record';
import { recordFocus } from './record_focus';
import type { SearchHit } from './search_hits';
import { Store } from './store';

const records: Record<string, unknown> = {
  '/api/v1/internal/context-nodes/n1': { id: 'n1', project_id: 'other' },
  '/api/v1/internal/project/other': { id: 'other', name: 'Other project' },
  '/api/v1/internal/context-nodes/n-lost': { id: 'n-lost', project_id: 'lost' },
};

function deps(selected: string | null) {
  const select = vi.fn(async () => {});
  const navigation = new Store<Navigation>({ panel: 'search', tabs: { 'spec-editor': 'agent-map' } });
  const value: OpenDeps = { read: async (path) => records[path], selection: { current: { id: selected }, select }, navigation };
  return { value, select, navigation };
}

const node = (id: string): SearchHit => ({ entity_type: 'context_node', entity_id: id, name: id, content: '' });

describe('opening a search hit', () => {
  beforeEach(() => recordFocus.set(null));

  it('selects the record\'s other project, marks the record and shows its view and tab', async () => {
    const { value, select, navigation } = deps('mine');
    expect(await openSearchHit(value, node('n1'), null)).toBe(true);
    expect(select).toHaveBeenCalledWith('other', 'Other project');
    expect(recordFocus.current).toEqual({ kind: 'context_node', id: 'n1' });
    expect(navigation.current).toEqual({ panel: 'spec-editor', tabs: { 'spec-editor': 'spec' } });
  });

  it('keeps the selection for a hit of the searched project', async () => {
    const { value, select, navigation } = deps('mine');
    const task: SearchHit = { entity_type: 'task', entity_id: 't1', name: 'Task', content: '' };
    expect(await openSearchHit(value, task, 'mine')).toBe(true);
    expect(select).not.toHaveBeenCalled();
    expect(recordFocus.current).toEqual({ kind: 'task', id: 't1' });
    expect(navigation.current.panel).toBe('task-manager');
  });

  it('selects a project hit under its own name and marks no record', async () => {
    const { value, select, navigation } = deps(null);
    recordFocus.set({ kind: 'task', id: 'old' });
    const project: SearchHit = { entity_type: 'project', entity_id: 'p2', name: 'Second', content: '' };
    expect(await openSearchHit(value, project, null)).toBe(true);
    expect(select).toHaveBeenCalledWith('p2', 'Second');
    expect(recordFocus.current).toBeNull();
    expect(navigation.current.panel).toBe('projects');
  });

  it.each([
    { what: 'a record that is gone', hit: node('n-gone') },
    { what: 'a record whose project is gone', hit: node('n-lost') },
  ])('changes nothing for $what', async ({ hit }) => {
    const { value, select, navigation } = deps('mine');
    expect(await openSearchHit(value, hit, null)).toBe(false);
    expect(select).not.toHaveBeenCalled();
    expect(recordFocus.current).toBeNull();
    expect(navigation.current.panel).toBe('search');
  });
});

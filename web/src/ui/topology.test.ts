import { describe, expect, it } from 'vitest';
import { ApiRequestError } from '../api/errors';
import { nodesByKind, parseSse, rebuildOutcome, runErrors, runState, sortedCounts, type TopologyNode, type TopologyRun } from './topology';

function node(id: string, kind: string, name: string, source_file: string | null = null): TopologyNode {
  return { id, project_id: 'P', kind, name, qualifier: null, source_file, source_line: null, attrs_json: '{}', created_at: '', updated_at: '' };
}

const run: TopologyRun = {
  id: 'r', project_id: 'P', started_at: '2026-01-01T00:00:00.000Z', finished_at: null, trigger: 'manual',
  files_processed: 3, nodes_upserted: 0, edges_upserted: 0, nodes_deleted: 0, edges_deleted: 0, errors_json: '[]',
};

describe('topology view helpers', () => {
  it('splits server-sent events into whole events and keeps the unfinished rest', () => {
    const text = ':\n\nevent: delta\ndata: {"a":1}\n\nevent: delta\ndata: {"b"';
    expect(parseSse(text)).toEqual({ events: [{ name: 'delta', data: '{"a":1}' }], rest: 'event: delta\ndata: {"b"' });
    expect(parseSse('data: x\r\ndata: y\r\n\r\n').events).toEqual([{ name: 'message', data: 'x\ny' }]);
    expect(parseSse(': keep-alive\n\n')).toEqual({ events: [], rest: '' });
  });

  it('groups nodes by kind and filters on name or file, ignoring case', () => {
    const nodes = [node('1', 'ts_module', './styles.css'), node('2', 'route', '/api/x', 'src/server.ts'), node('3', 'ts_module', 'web/src/main.ts')];
    expect(nodesByKind(nodes, '', null).map(([kind, list]) => [kind, list.map((n) => n.id)])).toEqual([
      ['route', ['2']],
      ['ts_module', ['1', '3']],
    ]);
    expect(nodesByKind(nodes, 'SERVER', null).map(([kind]) => kind)).toEqual(['route']);
    expect(nodesByKind(nodes, '', 'ts_module')).toHaveLength(1);
    expect(nodesByKind(nodes, 'nothing', null)).toEqual([]);
  });

  it('reads a run: not finished, its errors, counts largest first', () => {
    expect(runState(run)).toBe('not finished');
    expect(runState({ ...run, finished_at: '2026-01-01T00:00:01.000Z' })).toBe('finished 2026-01-01T00:00:01.000Z');
    expect(runErrors(run)).toEqual([]);
    expect(runErrors({ ...run, errors_json: '["ts_import: panicked during extract"]' })).toEqual(['ts_import: panicked during extract']);
    expect(runErrors({ ...run, errors_json: 'not json' })).toEqual(['not json']);
    expect(sortedCounts({ b: 1, a: 1, c: 5 })).toEqual([['c', 5], ['a', 1], ['b', 1]]);
  });

  it("says what came of a rebuild in the program's words", () => {
    expect(rebuildOutcome(null)).toBe('Rebuild queued.');
    const full = new ApiRequestError('POST', '/x', 503, '{"error":{"code":"SERVICE_UNAVAILABLE","message":"derive queue full: no available capacity"}}');
    expect(rebuildOutcome(full)).toBe('derive queue full: no available capacity');
    expect(rebuildOutcome(new ApiRequestError('POST', '/x', 500, 'plain'))).toBe('plain');
  });
});

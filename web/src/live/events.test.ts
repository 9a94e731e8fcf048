import { afterEach, describe, expect, it } from 'vitest';
import { setLogSink } from '../log/log';
import type { Services } from '../services';
import { setTransport } from '../transport/invoke';
import { Store } from '../ui/store';
import { RefreshBatcher } from './batcher';
import type { QueryKey } from './families';
import { subscribeWindowEvents } from './events';

// Window events delivered by hand to the page's reactions, with the refreshes they ask for.
function setup(selectedId: string | null) {
  const handlers = new Map<string, (payload: unknown) => void>();
  setTransport({
    invoke: async () => null,
    listen: (event, handler) => {
      handlers.set(event, handler);
      return () => handlers.delete(event);
    },
  });
  setLogSink(async () => null);
  const applied: QueryKey[][] = [];
  const batcher = new RefreshBatcher((keys) => applied.push(keys));
  const services = {
    batcher,
    selection: { current: { id: selectedId } },
    shell: new Store({ sidecar: null, staleHooks: [], reconciled: null, presence: {} }),
    session: { signOut: async () => {}, restore: async () => {} },
  } as unknown as Services;
  const unlisten = subscribeWindowEvents(services);
  const emit = (event: string, payload: unknown) => handlers.get(event)!(payload);
  return { applied, batcher, services, emit, unlisten, handlers };
}

afterEach(() => setLogSink(null));

describe('window events', () => {
  it('refreshes only the selected project on entities-changed, held during a drag', () => {
    const h = setup('p1');
    h.emit('entities-changed', { project_id: 'p2', entities: ['task'] });
    expect(h.applied).toEqual([]);
    h.batcher.dragStarted();
    h.emit('entities-changed', { project_id: 'p1', entities: ['task', 'active_ticket'] });
    h.emit('entities-changed', { project_id: 'p1', entities: ['task'] });
    expect(h.applied).toEqual([]);
    h.batcher.dragEnded();
    expect(h.applied).toEqual([[['task'], ['tasks'], ['active-ticket', 'p1'], ['task-names', 'p1']]]);
  });

  it("refreshes the selected project's hook list when its hooks change", () => {
    const h = setup('p1');
    h.emit('entities-changed', { project_id: 'p1', entities: ['hook'] });
    h.emit('entities-changed', { project_id: 'p2', entities: ['hook'] });
    expect(h.applied).toEqual([[['hooks', 'p1']]]);
  });

  it("refreshes the selected project's changes when a late report credits one to an agent", () => {
    const h = setup('p1');
    h.emit('entities-changed', { project_id: 'p1', entities: ['change_event'] });
    h.emit('entities-changed', { project_id: 'p2', entities: ['change_event'] });
    expect(h.applied).toEqual([[['changes', 'p1']]]);
  });

  it('refreshes sync state after a sync whatever the selection', () => {
    const h = setup(null);
    h.emit('sync-applied', { project_id: 'p9', entities: ['decision'] });
    expect(h.applied).toEqual([[['decisions']], [['sync-conflicts', 'p9'], ['sync-status', 'p9']]]);
  });

  it('keeps the MCP server status, the stale hooks and what the activation reconciled', () => {
    const h = setup(null);
    h.emit('sidecar-status-changed', { status: 'running', message: 'up', restart_count: 2, will_restart: false });
    h.emit('hook-stale-paths', [
      { agent_id: 'claude-code', config_file: '/r/.claude/settings.json', stale_command: '/gone/node -e 1' },
      { config_file: '/r/x.json' },
    ]);
    h.emit('changes-reconciled', { source: 'Git', batch_id: 'b', counts: { total: 3 } });
    expect(h.services.shell.current).toMatchObject({
      sidecar: { status: 'running', message: 'up', restart_count: 2, will_restart: false },
      staleHooks: [{ agent_id: 'claude-code', config_file: '/r/.claude/settings.json', stale_command: '/gone/node -e 1' }],
      reconciled: { source: 'Git', total: 3 },
    });
  });

  it('survives payloads of the wrong shape and stops listening when asked', () => {
    const h = setup('p1');
    for (const event of [...h.handlers.keys()]) {
      for (const payload of [null, 'text', 42, [], { entities: 'task' }]) expect(() => h.emit(event, payload)).not.toThrow();
    }
    h.unlisten();
    expect(h.handlers.size).toBe(0);
  });
});

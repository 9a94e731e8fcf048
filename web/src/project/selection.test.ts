import { describe, expect, it } from 'vitest';
import { kProjectIdKey, kProjectNameKey, ProjectSelection, watchingStoppedText } from './selection';

function setup(answer: (command: string) => unknown) {
  const stored = new Map<string, string>();
  const storage = {
    getItem: (k: string) => stored.get(k) ?? null,
    setItem: (k: string, v: string) => void stored.set(k, v),
    removeItem: (k: string) => void stored.delete(k),
  } as unknown as Storage;
  const calls: [string, unknown][] = [];
  const logs: [string, string, unknown][] = [];
  const changes: (string | null)[] = [];
  const selection = new ProjectSelection({
    storage: () => storage,
    invoke: async (command, args) => {
      calls.push([command, args]);
      const value = answer(command);
      if (value instanceof Error) throw value;
      return value;
    },
    log: (level, _target, message, fields) => logs.push([level, message, fields]),
    onChanged: (id) => changes.push(id),
  });
  return { selection, stored, calls, logs, changes };
}

describe('project selection', () => {
  it('remembers the selection and activates it', async () => {
    const h = setup(() => null);
    await h.selection.select('p1', 'One');
    expect([h.stored.get(kProjectIdKey), h.stored.get(kProjectNameKey)]).toEqual(['p1', 'One']);
    expect(h.calls).toEqual([['set_active_project', { projectId: 'p1' }]]);
    expect(h.selection.current).toMatchObject({ id: 'p1', activated: 'p1', activationError: null, activating: false });
    expect(h.changes).toEqual(['p1']);
    await h.selection.select('p1', 'One renamed');
    expect(h.changes).toEqual(['p1']);
  });

  it.each([
    { retryable: true, activated: null },
    { retryable: false, activated: 'p1' },
  ])('keeps a refused activation (retryable $retryable) visible', async ({ retryable, activated }) => {
    const h = setup(() => new Error('project not found: p1'));
    await h.selection.select('p1', 'One', false);
    await h.selection.activate('p1', retryable);
    expect(h.logs).toEqual([['warn', 'set_active_project IPC failed', { error: 'project not found: p1', retryable }]]);
    expect(h.selection.current).toMatchObject({ activated, activationError: 'project not found: p1', activating: false });
  });

  it('reads a refusal for want of a folder as a project to link, and links it by activating again', async () => {
    let linked = false;
    const h = setup((command) =>
      command === 'set_active_project' && !linked ? new Error('no repo_connection or registry entry for project p1') : null,
    );
    await h.selection.select('p1', 'One');
    expect(h.selection.current).toMatchObject({ activated: null, activationError: null, noFolder: true });
    // Nothing to watch: coming back after a restart does not ask again.
    await h.selection.reactivate();
    expect(h.calls).toHaveLength(1);
    linked = true;
    await h.selection.activate('p1', true);
    expect(h.selection.current).toMatchObject({ activated: 'p1', activationError: null, noFolder: false });
    await h.selection.reactivate();
    expect(h.calls).toEqual(Array(3).fill(['set_active_project', { projectId: 'p1' }]));
  });

  it('selects a project known to have no folder without asking the program', async () => {
    const h = setup(() => null);
    await h.selection.selectWithoutFolder('p2', 'Two');
    expect(h.calls).toEqual([]);
    expect(h.selection.current).toMatchObject({ id: 'p2', activated: null, noFolder: true });
    await h.selection.select('p3', 'Three');
    expect(h.selection.current).toMatchObject({ id: 'p3', activated: 'p3', noFolder: false });
  });

  it.each([
    { cause: 'signed-out' as const, words: 'Signing out stopped watching “One”' },
    { cause: 'deleted' as const, words: 'Deleting “One” stopped watching its folder' },
  ])('says watching stopped when a $cause clears a watched project, until one is selected again', async ({ cause, words }) => {
    const h = setup(() => null);
    await h.selection.select('p1', 'One');
    await h.selection.clear(cause);
    const { stopped } = h.selection.current;
    expect(stopped).toEqual({ name: 'One', cause });
    expect(watchingStoppedText(stopped!)).toContain(words);
    expect(watchingStoppedText(stopped!)).toContain('select a project again');
    await h.selection.select('p1', 'One');
    expect(h.selection.current.stopped).toBeNull();
    // Nothing was watched: a project without a folder, or a selection cleared by hand.
    await h.selection.selectWithoutFolder('p2', 'Two');
    await h.selection.clear(cause);
    expect(h.selection.current.stopped).toBeNull();
    await h.selection.select('p1', 'One');
    await h.selection.clear();
    expect(h.selection.current.stopped).toBeNull();
  });

  it('clears the selection even when the program cannot clear its active project', async () => {
    const h = setup((command) => (command === 'clear_active_project' ? new Error('state not managed') : null));
    await h.selection.select('p1', 'One');
    await h.selection.clear();
    expect(h.selection.current).toEqual({ id: null, name: null, activated: null, activationError: null, activating: false, noFolder: false, stopped: null });
    expect(h.stored.size).toBe(0);
    expect(h.logs.map(([, message]) => message)).toEqual(['clear_active_project IPC failed']);
  });
});

describe('another tab of the page', () => {
  it('is followed when it selects a project or clears the selection, without a second activation', async () => {
    const h = setup(() => null);
    await h.selection.select('p1', 'One');
    h.calls.length = 0;
    h.stored.set(kProjectIdKey, 'p2');
    h.stored.set(kProjectNameKey, 'Two');
    h.selection.followStored();
    expect(h.selection.current).toMatchObject({ id: 'p2', name: 'Two', activated: 'p2', activating: false, stopped: null });
    h.selection.followStored();
    h.stored.delete(kProjectIdKey);
    h.stored.delete(kProjectNameKey);
    h.selection.followStored();
    expect(h.selection.current).toMatchObject({ id: null, name: null, activated: null });
    expect(h.changes).toEqual(['p1', 'p2', null]);
    expect(h.calls).toEqual([]);
  });
});

import { describe, expect, it } from 'vitest';
import { kMaxHoldMs, RefreshBatcher, type Timers } from './batcher';
import { entitiesChangedRefresh, type QueryKey, syncAppliedRefresh } from './families';

function fakeTimers() {
  const pending: { run: () => void; at: number; id: number }[] = [];
  let now = 0;
  let next = 0;
  const timers: Timers = {
    set: (run, ms) => {
      pending.push({ run, at: now + ms, id: ++next });
      return next;
    },
    clear: (id) => {
      const at = pending.findIndex((p) => p.id === id);
      if (at >= 0) pending.splice(at, 1);
    },
  };
  const advance = (ms: number) => {
    now += ms;
    for (const due of pending.filter((p) => p.at <= now)) {
      timers.clear(due.id);
      due.run();
    }
  };
  return { timers, advance };
}

function setup() {
  const applied: QueryKey[][] = [];
  const clock = fakeTimers();
  const batcher = new RefreshBatcher((keys) => applied.push(keys), clock.timers);
  return { applied, batcher, advance: clock.advance };
}

describe('refresh batching', () => {
  it('applies at once when nothing is held', () => {
    const { applied, batcher } = setup();
    batcher.request([['tasks']]);
    expect(applied).toEqual([[['tasks']]]);
  });

  it('holds task refreshes during a drag and applies each family once when it ends', () => {
    const { applied, batcher } = setup();
    batcher.dragStarted();
    batcher.request(entitiesChangedRefresh('task', 'p1'));
    batcher.request(entitiesChangedRefresh('task', 'p1'));
    batcher.request(entitiesChangedRefresh('phase', 'p1'));
    expect(applied).toEqual([]);
    batcher.dragEnded();
    expect(applied).toEqual([[['task'], ['tasks'], ['active-ticket', 'p1'], ['task-names', 'p1'], ['phase'], ['phases']]]);
  });

  it('applies what a board write held back when the write ends', () => {
    const { applied, batcher } = setup();
    const end = batcher.writeStarted();
    batcher.request([['tasks']]);
    expect(applied).toEqual([]);
    end();
    end();
    expect(applied).toEqual([[['tasks']]]);
  });

  it('applies held keys at the latest after the hold limit, counted from the first key', () => {
    const { applied, batcher, advance } = setup();
    batcher.dragStarted();
    batcher.request([['tasks']]);
    advance(kMaxHoldMs - 1);
    batcher.request([['phases']]);
    expect(applied).toEqual([]);
    advance(1);
    expect(applied).toEqual([[['tasks'], ['phases']]]);
    batcher.dragEnded();
    expect(applied).toHaveLength(1);
  });

  it('lets at-once refreshes through a drag', () => {
    const { applied, batcher } = setup();
    batcher.dragStarted();
    batcher.request([['decisions']], false);
    expect(applied).toEqual([[['decisions']]]);
  });

  it('discards what was held when the selected project changes', () => {
    const { applied, batcher, advance } = setup();
    batcher.dragStarted();
    batcher.request([['tasks']]);
    batcher.discard();
    batcher.dragEnded();
    advance(kMaxHoldMs);
    expect(applied).toEqual([]);
  });
});

describe('query families by entity kind', () => {
  it('ignores kinds an event does not name', () => {
    expect(entitiesChangedRefresh('decision', 'p')).toEqual([]);
    expect(syncAppliedRefresh('drift_scan', 'p')).toBeNull();
    expect(syncAppliedRefresh('no_such_kind', 'p')).toBeNull();
  });

  it("reads the project's ticket names again when its tasks or phases change, here or by a sync", () => {
    const names = ['task-names', 'p'];
    for (const kind of ['task', 'phase']) {
      expect(entitiesChangedRefresh(kind, 'p')).toContainEqual(names);
      expect(syncAppliedRefresh(kind, 'p')?.keys).toContainEqual(names);
    }
    expect(entitiesChangedRefresh('hook', 'p')).not.toContainEqual(names);
  });

  it('holds only task and phase changes of a sync', () => {
    const held = ['task', 'phase', 'project', 'decision', 'hook'].filter((k) => syncAppliedRefresh(k, 'p')?.batched);
    expect(held).toEqual(['task', 'phase']);
  });
});

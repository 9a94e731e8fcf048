import { describe, expect, it } from 'vitest';
import { EventStream, kReconnectMs, type SourceLike } from './event_stream';

// Sources the test opens and breaks by hand, and timers it runs when it wants.
function harness() {
  const sources: (SourceLike & { listeners: Map<string, ((m: MessageEvent<string>) => void)[]>; closed: boolean })[] = [];
  const timers: { run: () => void; ms: number }[] = [];
  const stream = new EventStream(
    () => {
      const listeners = new Map<string, ((m: MessageEvent<string>) => void)[]>();
      const source = {
        listeners,
        closed: false,
        onopen: null as ((event: Event) => void) | null,
        onerror: null as ((event: Event) => void) | null,
        addEventListener(type: string, listener: (m: MessageEvent<string>) => void) {
          listeners.set(type, [...(listeners.get(type) ?? []), listener]);
        },
        close() {
          this.closed = true;
        },
      };
      sources.push(source);
      return source;
    },
    (run, ms) => void timers.push({ run, ms }),
  );
  const latest = () => sources[sources.length - 1];
  const send = (type: string, data: string) => latest().listeners.get(type)?.forEach((l) => l({ data } as MessageEvent<string>));
  return { stream, sources, timers, latest, send };
}

describe('the event stream', () => {
  it('reports a break and the stream after it, and keeps every handler across streams', () => {
    const h = harness();
    const got: unknown[] = [];
    const states: boolean[] = [];
    h.stream.on('entities-changed', (payload) => got.push(payload));
    h.stream.onConnection((up) => states.push(up));
    expect(h.sources).toHaveLength(1);
    h.latest().onopen?.(new Event('open'));
    expect(states).toEqual([]);
    h.send('entities-changed', '{"project_id":"p1"}');

    h.latest().onerror?.(new Event('error'));
    expect(h.sources[0].closed).toBe(true);
    expect(states).toEqual([false]);
    // The program is still away: the next try breaks too, and says nothing new.
    expect(h.timers.map((t) => t.ms)).toEqual([kReconnectMs]);
    h.timers.shift()!.run();
    h.latest().onerror?.(new Event('error'));
    h.timers.shift()!.run();
    expect(h.sources).toHaveLength(3);
    expect(states).toEqual([false]);

    h.latest().onopen?.(new Event('open'));
    expect(states).toEqual([false, true]);
    h.send('entities-changed', 'not json');
    expect(got).toEqual([{ project_id: 'p1' }, 'not json']);
  });

  it('opens one stream for many events and attaches a later event to the open one', () => {
    const h = harness();
    const got: string[] = [];
    h.stream.on('a', () => got.push('a'));
    h.stream.on('b', () => got.push('b'));
    h.stream.on('b', () => got.push('b again'));
    expect(h.sources).toHaveLength(1);
    h.send('b', '1');
    h.send('a', '1');
    expect(got).toEqual(['b', 'b again', 'a']);
  });
});

import { describe, expect, it } from 'vitest';
import { AnswerWatch, kNoAnswerMs } from './answer_watch';

// Timers the test runs when it wants, and probes it answers (or leaves unanswered) by hand.
function harness() {
  const timers: { run: () => void; ms: number; cancelled: boolean }[] = [];
  const probes: { resolve: () => void; reject: (error: unknown) => void; signal: AbortSignal }[] = [];
  const watch = new AnswerWatch({
    probe: (signal) =>
      new Promise<void>((resolve, reject) => {
        probes.push({ resolve, reject, signal });
        signal.addEventListener('abort', () => reject(new Error('aborted')));
      }),
    schedule: (run, ms) => {
      const timer = { run, ms, cancelled: false };
      timers.push(timer);
      return () => {
        timer.cancelled = true;
      };
    },
  });
  const states: boolean[] = [];
  watch.onChange((up) => states.push(up));
  // Runs every timer due now (those not cancelled), as the clock passing `kNoAnswerMs` would.
  const pass = async () => {
    const due = timers.splice(0);
    for (const timer of due) if (!timer.cancelled) timer.run();
    await Promise.resolve();
    await Promise.resolve();
  };
  return { watch, timers, probes, states, pass };
}

function pending<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((done) => {
    resolve = done;
  });
  return { promise, resolve };
}

describe('the answer watch', () => {
  it('says nothing of requests that are answered in time', async () => {
    const h = harness();
    const request = pending<string>();
    const outcome = h.watch.track(request.promise);
    request.resolve('ok');
    await expect(outcome).resolves.toBe('ok');
    await h.pass();
    expect(h.probes).toHaveLength(0);
    expect(h.states).toEqual([]);
  });

  it('reports a program that answers neither a request nor the probe, and its return', async () => {
    const h = harness();
    void h.watch.track(pending<string>().promise);
    await h.pass(); // the request waited kNoAnswerMs: a probe is sent
    expect(h.probes).toHaveLength(1);
    await h.pass(); // the probe waited kNoAnswerMs too: aborted
    expect(h.probes[0].signal.aborted).toBe(true);
    await Promise.resolve();
    expect(h.states).toEqual([false]);
    await h.pass(); // the next probe
    expect(h.probes).toHaveLength(2);
    h.probes[1].resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(h.states).toEqual([false, true]);
  });

  it('does not take a request that is slow on purpose for a silent program', async () => {
    const h = harness();
    void h.watch.track(pending<string>().promise);
    await h.pass();
    h.probes[0].resolve();
    await Promise.resolve();
    await Promise.resolve();
    expect(h.states).toEqual([]);
    expect(h.timers.filter((t) => !t.cancelled && t.ms === kNoAnswerMs)).toHaveLength(0);
  });
});

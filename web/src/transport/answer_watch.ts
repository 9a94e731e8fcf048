// Whether the program answers the page's requests at all.
//
// A program that is paused (its console held, its process stopped, a machine that swaps) keeps its
// connections and its event stream open, so no break of the stream tells the page; a request that
// gets no answer does. When a request has waited `kNoAnswerMs`, a probe asks whether the program
// answers anything: a probe that has no answer within `kNoAnswerMs` (or fails) reports the program
// down, and probes follow every `kNoAnswerMs` until one answers, which reports it up again. A
// request that is slow on purpose (a command that waits for the browser) is thus never taken for a
// silent program: the probe beside it answers.
import type { Unlisten } from './invoke';

export const kNoAnswerMs = 4000;

export interface AnswerWatchDeps {
  // One cheap request to the program; rejects when it fails or `signal` aborts it.
  probe: (signal: AbortSignal) => Promise<unknown>;
  // Runs `run` after `ms`; the returned function cancels it.
  schedule: (run: () => void, ms: number) => () => void;
}

export class AnswerWatch {
  private readonly listeners = new Set<(answering: boolean) => void>();
  private answering = true;
  private probing = false;

  constructor(private readonly deps: AnswerWatchDeps) {}

  // Watches `request` for an answer; gives back the same outcome.
  track<T>(request: Promise<T>): Promise<T> {
    const cancel = this.deps.schedule(() => this.probe(), kNoAnswerMs);
    request.then(
      () => {
        cancel();
        this.report(true);
      },
      () => cancel(),
    );
    return request;
  }

  // Called with false when the program stops answering and with true when it answers again.
  onChange(listener: (answering: boolean) => void): Unlisten {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private probe(): void {
    if (this.probing) return;
    this.probing = true;
    const controller = new AbortController();
    const cancel = this.deps.schedule(() => controller.abort(), kNoAnswerMs);
    this.deps.probe(controller.signal).then(
      () => {
        cancel();
        this.probing = false;
        this.report(true);
      },
      () => {
        cancel();
        this.probing = false;
        this.report(false);
        this.deps.schedule(() => this.probe(), kNoAnswerMs);
      },
    );
  }

  private report(answering: boolean): void {
    if (this.answering === answering) return;
    this.answering = answering;
    for (const listener of this.listeners) listener(answering);
  }
}

// Holds back refreshes while the user drags a task or the task board is being written, so the
// board does not jump under the pointer or flash a stale order: collected keys (each once) are
// applied when the drag ends, when such a write ends, or at the latest `kMaxHoldMs` after the
// first one was collected. Without a drag or a write a refresh is applied at once.
import type { QueryKey } from './families';

export const kMaxHoldMs = 10_000;

export interface Timers {
  set: (run: () => void, ms: number) => unknown;
  clear: (handle: unknown) => void;
}

const realTimers: Timers = {
  set: (run, ms) => setTimeout(run, ms),
  clear: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

export class RefreshBatcher {
  private dragging = false;
  private writes = 0;
  private held = new Map<string, QueryKey>();
  private timer: unknown = null;

  constructor(
    private readonly apply: (keys: QueryKey[]) => void,
    private readonly timers: Timers = realTimers,
  ) {}

  // `batched` false: applied at once whatever is going on.
  request(keys: QueryKey[], batched = true): void {
    if (keys.length === 0) return;
    if (!batched || !this.holding()) {
      this.apply(keys);
      return;
    }
    for (const key of keys) this.held.set(JSON.stringify(key), key);
    if (this.timer === null) this.timer = this.timers.set(() => this.flush(), kMaxHoldMs);
  }

  dragStarted(): void {
    this.dragging = true;
  }
  dragEnded(): void {
    this.dragging = false;
    this.flush();
  }
  // Marks a write of the task board in flight; the returned function ends it (once).
  writeStarted(): () => void {
    this.writes += 1;
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      this.writes -= 1;
      this.flush();
    };
  }

  // What was collected belongs to the project that was selected; a new selection starts afresh.
  discard(): void {
    this.held.clear();
    this.stopTimer();
  }

  private holding(): boolean {
    return this.dragging || this.writes > 0;
  }

  private flush(): void {
    this.stopTimer();
    if (this.held.size === 0) return;
    const keys = [...this.held.values()];
    this.held.clear();
    this.apply(keys);
  }

  private stopTimer(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }
}

// The program's window events over one server-sent event stream, kept open across the program's
// restarts, and whether the program answers at all.
//
// A browser's own reconnection waits seconds, and gives up for good when an answer is not a stream
// (a program still starting may refuse one), so the stream is closed at its first error and opened
// again shortly after, as often as it takes. Each error reports the program down; the next opened
// stream reports it up again. Event handlers stay attached across the streams.
import type { Unlisten } from './invoke';

export interface SourceLike {
  addEventListener(type: string, listener: (message: MessageEvent<string>) => void): void;
  close(): void;
  onopen: ((event: Event) => void) | null;
  onerror: ((event: Event) => void) | null;
}

// How soon a broken stream is opened again.
export const kReconnectMs = 400;

export class EventStream {
  private source: SourceLike | null = null;
  private readonly handlers = new Map<string, Set<(payload: unknown) => void>>();
  private readonly connection = new Set<(up: boolean) => void>();
  private up: boolean | null = null;
  private reopening = false;

  constructor(
    private readonly openSource: () => SourceLike,
    private readonly schedule: (run: () => void, ms: number) => void,
  ) {}

  on(event: string, handler: (payload: unknown) => void): Unlisten {
    let set = this.handlers.get(event);
    if (!set) {
      set = new Set();
      this.handlers.set(event, set);
      this.source?.addEventListener(event, (message) => this.deliver(event, message));
    }
    set.add(handler);
    this.ensureOpen();
    return () => {
      this.handlers.get(event)?.delete(handler);
    };
  }

  // Called with false when the stream breaks and with true when a stream opens after a break.
  onConnection(listener: (up: boolean) => void): Unlisten {
    this.connection.add(listener);
    this.ensureOpen();
    return () => {
      this.connection.delete(listener);
    };
  }

  private ensureOpen(): void {
    if (this.source || this.reopening) return;
    const source = this.openSource();
    this.source = source;
    for (const event of this.handlers.keys()) source.addEventListener(event, (message) => this.deliver(event, message));
    source.onopen = () => this.report(true);
    source.onerror = () => {
      if (this.source !== source) return;
      source.close();
      this.source = null;
      this.report(false);
      this.reopening = true;
      this.schedule(() => {
        this.reopening = false;
        this.ensureOpen();
      }, kReconnectMs);
    };
  }

  private deliver(event: string, message: MessageEvent<string>): void {
    let payload: unknown = null;
    try {
      payload = JSON.parse(message.data);
    } catch {
      payload = message.data;
    }
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  private report(up: boolean): void {
    // The first stream opening is no news; a break and the opening after it are.
    const changed = this.up === null ? !up : this.up !== up;
    this.up = up;
    if (!changed) return;
    for (const listener of this.connection) listener(up);
  }
}

// The page's one road to the desktop side: `invoke` for desktop commands and `listen` for window
// events. Everything else in the page goes through these two, so a shell with another carrier
// (script messages of a real webview) replaces only `setTransport`'s argument.
//
// A command resolves with its JSON answer or rejects with an `IpcError` holding the command's
// error text exactly as the program wrote it.

export type Unlisten = () => void;

export interface Transport {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Unlisten;
  // Whether the program answers: false when its event stream breaks, true once it is back. A
  // carrier that cannot lose its program (a real window's) never calls the listener.
  connection?(listener: (up: boolean) => void): Unlisten;
  // Watches one of the page's own requests to the program for an answer (answer_watch.ts); a
  // carrier that cannot lose its program has none.
  watch?<T>(request: Promise<T>): Promise<T>;
}

export class IpcError extends Error {
  override name = 'IpcError';
  constructor(
    readonly command: string,
    text: string,
    // The program answered, but refused the bridge secret this page holds: a key cut short when the
    // address was copied, or the key of another home's program. Nothing this page sends gets through
    // until it has the key of the program that runs.
    readonly keyRefused = false,
  ) {
    super(text);
  }
}

export function isKeyRefused(error: unknown): boolean {
  return error instanceof IpcError && error.keyRefused;
}

let current: Transport | null = null;

export function setTransport(transport: Transport): void {
  current = transport;
}

function transport(): Transport {
  if (!current) throw new Error('no desktop transport has been set up');
  return current;
}

export function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return transport().invoke(command, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
  return transport().listen(event, handler as (payload: unknown) => void);
}

export function onConnection(listener: (up: boolean) => void): Unlisten {
  return transport().connection?.(listener) ?? (() => {});
}

// `request` as it is, watched by the carrier for an answer: a program that stops answering is told
// through `onConnection` even while its connections stay open.
export function watchAnswer<T>(request: Promise<T>): Promise<T> {
  return current?.watch?.(request) ?? request;
}

// The error text of a rejected command (or of any other failure), for logs and notices.
export function errorText(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'string') return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

// The text a panel shows for a failed command. The program's own words reach the person as they
// are, except texts about the program's insides, which are read for what they mean to the person:
// a command called before start-up handed over what it needs, a command name the program does not
// know. Logs keep the exact text (`errorText`).
export function commandErrorMessage(error: unknown): string {
  const text = errorText(error);
  if (text.startsWith('state not managed for field')) return 'Kestrune is still starting. Try again in a moment.';
  if (/^Command .* not found$/s.test(text)) return 'This build of Kestrune does not know this request.';
  return text;
}

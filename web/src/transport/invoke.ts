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
}

export class IpcError extends Error {
  override name = 'IpcError';
  constructor(
    readonly command: string,
    text: string,
  ) {
    super(text);
  }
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

// The headless shell's carrier: desktop commands are `POST /ipc/<command>` with the bridge secret
// in a header, window events arrive as server-sent events on `/ipc/events`, whose breaks tell the
// page that the program stopped answering (event_stream.ts), and so do requests that get no answer
// at all (answer_watch.ts): the program is up while its stream is open and it answers.
//
// The secret comes in the page address's fragment (`#ipc=<secret>`). It is taken out of the
// address bar at once, so it never shows up in a copied link, the history or a crash report's page
// address, and kept in session storage so that a reload of this tab still reaches the program.
import { AnswerWatch } from './answer_watch';
import { EventStream } from './event_stream';
import { IpcError, type Transport, type Unlisten } from './invoke';

const kSecretKey = 'kestrune_ipc_secret';
const kSecretHeader = 'X-Kestrune-Ipc';
// The bridge's answer to a secret that is not the running program's.
const kKeyRefusedStatus = 401;

function readFragmentSecret(hash: string): string | null {
  const fragment = hash.startsWith('#') ? hash.slice(1) : hash;
  for (const part of fragment.split('&')) {
    const eq = part.indexOf('=');
    if (eq > 0 && part.slice(0, eq) === 'ipc') {
      const value = decodeURIComponent(part.slice(eq + 1));
      if (value) return value;
    }
  }
  return null;
}

// The bridge secret of this page, or null when it was opened at the bare address.
export function takeSecret(): string | null {
  const fromFragment = readFragmentSecret(window.location.hash);
  if (fromFragment) {
    try {
      window.sessionStorage.setItem(kSecretKey, fromFragment);
    } catch {
      // Storage may be unavailable; the secret then lasts as long as this page.
    }
    const clean = window.location.pathname + window.location.search;
    window.history.replaceState(window.history.state, '', clean);
    return fromFragment;
  }
  try {
    return window.sessionStorage.getItem(kSecretKey);
  } catch {
    return null;
  }
}

// Forgets the kept secret after the program refused it, so that a reload asks for the right one
// instead of sending the refused one again.
export function forgetSecret(): void {
  try {
    window.sessionStorage.removeItem(kSecretKey);
  } catch {
    // Nothing was kept.
  }
}

// Waits until the address gets its `#ipc=` part (pasted onto the bare address, no reload needed),
// then takes it as `takeSecret` does.
export function secretArrives(): Promise<string> {
  return new Promise((resolve) => {
    const check = () => {
      const secret = readFragmentSecret(window.location.hash) ? takeSecret() : null;
      if (!secret) return;
      window.removeEventListener('hashchange', check);
      resolve(secret);
    };
    window.addEventListener('hashchange', check);
  });
}

export function headlessTransport(secret: string | null): Transport {
  const stream = secret
    ? new EventStream(
        () => new EventSource(`/ipc/events?ipc=${encodeURIComponent(secret)}`),
        (run, ms) => void setTimeout(run, ms),
      )
    : null;

  const watch = new AnswerWatch({
    probe: (signal) =>
      fetch('/api/v1/health', { signal, cache: 'no-store' }).then((response) => response.text()),
    schedule: (run, ms) => {
      const timer = setTimeout(run, ms);
      return () => clearTimeout(timer);
    },
  });

  return {
    async invoke(command, args) {
      if (!secret) throw new IpcError(command, 'this page was opened without its desktop bridge secret');
      let response: Response;
      try {
        response = await watch.track(
          fetch(`/ipc/${encodeURIComponent(command)}`, {
            method: 'POST',
            headers: { 'Content-Type': 'application/json', [kSecretHeader]: secret },
            body: JSON.stringify(args),
          }),
        );
      } catch (error) {
        throw new IpcError(command, `desktop bridge unreachable: ${error instanceof Error ? error.message : String(error)}`);
      }
      const text = await response.text();
      if (response.status === kKeyRefusedStatus) throw new IpcError(command, text || 'bridge secret refused', true);
      if (!response.ok) throw new IpcError(command, text || `desktop command ${command} failed (status ${response.status})`);
      if (text.trim() === '') return null;
      return JSON.parse(text);
    },
    listen(event, handler): Unlisten {
      return stream ? stream.on(event, handler) : () => {};
    },
    connection(listener): Unlisten {
      let streamUp = true;
      let answering = true;
      let told = true;
      const tell = () => {
        const up = streamUp && answering;
        if (up === told) return;
        told = up;
        listener(up);
      };
      const unstream = stream
        ? stream.onConnection((up) => {
            streamUp = up;
            tell();
          })
        : () => {};
      const unwatch = watch.onChange((up) => {
        answering = up;
        tell();
      });
      return () => {
        unstream();
        unwatch();
      };
    },
    watch<T>(request: Promise<T>): Promise<T> {
      return watch.track(request);
    },
  };
}

// A view whose code is fetched from the program when it is first shown, and fetched again after a
// failed fetch. React's own `lazy` keeps a failed load for good, so a panel first opened while the
// program was down stayed broken until the page was reloaded.
//
// A failed load is kept for the attempt it failed in (React renders a failed view again before it
// gives up, and must meet the same failure), and forgotten at the next attempt: "Try again", the
// panel opened again, or the program back after it was unreachable (ErrorBoundary starts them).
//
// The browser keeps a module whose fetch failed as failed for the page's life, so the next attempt
// asks for that module's file under an address of its own (the same file, with the attempt in its
// query), and fetches afresh the style sheets that did not arrive.
import { type ComponentType, createElement } from 'react';
import { watchAnswer } from '../transport/invoke';

let attempt = 0;

// Starts a new attempt: every view whose load failed before loads again when it is next rendered.
export function retryFailedViews(): void {
  attempt += 1;
}

// What a view's failed load throws: its cause, known to be the code of a view that did not arrive.
export class ViewLoadError extends Error {
  override name = 'ViewLoadError';
  constructor(cause: unknown) {
    super(cause instanceof Error ? cause.message : String(cause), { cause });
  }
}

// A style sheet whose fetch failed stays in the document without its rules, and the bundler's
// loader never asks for it again: such sheets are fetched afresh before the view's code is.
function refetchFailedStyles(): Promise<void> {
  const failed = [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].filter((link) => link.sheet === null);
  return Promise.all(
    failed.map(
      (link) =>
        new Promise<void>((done) => {
          const fresh = link.cloneNode() as HTMLLinkElement;
          fresh.addEventListener('load', () => done());
          fresh.addEventListener('error', () => done());
          link.replaceWith(fresh);
        }),
    ),
  ).then(() => undefined);
}

// The page's own script file that a failed dynamic import names (browsers end their message with
// it), or null.
export function failedModuleFile(error: unknown, pageAddress: string): string | null {
  const message = error instanceof Error ? error.message : String(error);
  const named = /(\S+\.m?js)\s*$/.exec(message);
  if (!named) return null;
  try {
    const file = new URL(named[1], pageAddress);
    return file.origin === new URL(pageAddress).origin ? file.pathname : null;
  } catch {
    return null;
  }
}

type ViewModule<P> = { default: ComponentType<P> };

export function viewLoader<P extends object>(load: () => Promise<ViewModule<P>>): ComponentType<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<void> | null = null;
  let failure: { error: ViewLoadError; attempt: number } | null = null;
  // The file of this view's module that the browser now holds as failed, once a fetch of it failed.
  let failedFile: string | null = null;

  const fetchModule = (): Promise<ViewModule<P>> =>
    failedFile ? (import(/* @vite-ignore */ `${failedFile}?attempt=${attempt}`) as Promise<ViewModule<P>>) : load();

  const start = (after: Promise<void>) => {
    const running = after
      .then(() => watchAnswer(fetchModule()))
      .then(
        (module) => {
          loaded = module.default;
        },
        (error: unknown) => {
          failedFile = failedModuleFile(error, window.location.href) ?? failedFile;
          failure = { error: new ViewLoadError(error), attempt };
        },
      )
      .finally(() => {
        pending = null;
      });
    pending = running;
    return running;
  };

  function View(props: P) {
    if (loaded) return createElement(loaded, props);
    if (failure) {
      if (failure.attempt === attempt) throw failure.error;
      failure = null;
      throw start(refetchFailedStyles());
    }
    throw pending ?? start(Promise.resolve());
  }
  return View;
}

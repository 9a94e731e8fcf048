// What the page's crash client listens to: uncaught errors and rejections (reported), clicks and
// console warnings (kept as breadcrumbs while reporting is on).
import { log } from '../log/log';
import type { CrashClient } from './client';

function describeElement(element: Element): string {
  const label = element.getAttribute('aria-label') ?? element.getAttribute('title');
  const tag = element.tagName.toLowerCase();
  const text = (label ?? element.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 60);
  return text ? `${tag} "${text}"` : tag;
}

export function installCrashCapture(crash: CrashClient): void {
  const report = (error: unknown, kind: string) => {
    if (!crash.capture(error, kind)) {
      log('warn', 'ui::app', 'unhandled page error', { kind, error: error instanceof Error ? error.message : String(error) });
    }
  };
  window.addEventListener('error', (event) => report(event.error ?? event.message, 'error'));
  window.addEventListener('unhandledrejection', (event) => report(event.reason, 'unhandledrejection'));
  document.addEventListener(
    'click',
    (event) => {
      const target = event.target instanceof Element ? event.target.closest('button, a, [role="tab"], [role="option"]') : null;
      if (target) crash.addBreadcrumb({ category: 'ui.click', message: describeElement(target) });
    },
    { capture: true },
  );
  for (const level of ['warn', 'error'] as const) {
    const original = console[level].bind(console);
    console[level] = (...args: unknown[]) => {
      crash.addBreadcrumb({ category: 'console', message: args.map((a) => (typeof a === 'string' ? a : safeJson(a))).join(' ') });
      original(...args);
    };
  }
}

function safeJson(value: unknown): string {
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

// Notices at the bottom right: short-lived confirmations and errors, and sticky ones that stay
// until the user dismisses them.
import { useSyncExternalStore } from 'react';

export interface Notice {
  id: number;
  kind: 'error' | 'info' | 'success';
  title: string;
  description?: string;
  sticky: boolean;
}

const kShowMs = 6000;
let notices: Notice[] = [];
let nextId = 1;
const listeners = new Set<() => void>();

function emit(): void {
  for (const listener of listeners) listener();
}

export function notify(kind: Notice['kind'], title: string, options: { description?: string; sticky?: boolean } = {}): number {
  const notice: Notice = { id: nextId++, kind, title, description: options.description, sticky: options.sticky ?? false };
  notices = [...notices, notice];
  emit();
  if (!notice.sticky) setTimeout(() => dismiss(notice.id), kShowMs);
  return notice.id;
}

export function dismiss(id: number): void {
  notices = notices.filter((n) => n.id !== id);
  emit();
}

export function useNotices(): Notice[] {
  return useSyncExternalStore(
    (listener) => {
      listeners.add(listener);
      return () => listeners.delete(listener);
    },
    () => notices,
  );
}

// A small observable value for state that lives outside React (shell status, session, selection)
// and the hook that renders from it.
import { useSyncExternalStore } from 'react';

export interface Observable<T> {
  readonly current: T;
  subscribe(listener: () => void): () => void;
}

export class Store<T> implements Observable<T> {
  private listeners = new Set<() => void>();
  constructor(private value: T) {}
  get current(): T {
    return this.value;
  }
  set(next: T): void {
    this.value = next;
    for (const listener of this.listeners) listener();
  }
  update(change: Partial<T>): void {
    this.set({ ...this.value, ...change });
  }
  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }
}

export function useObservable<T>(source: Observable<T>): T {
  return useSyncExternalStore(
    (listener) => source.subscribe(listener),
    () => source.current,
  );
}

// The selected project: remembered in local storage across restarts, activated on the desktop
// side (which starts watching its folder) when selected, cleared on request or when it is gone.
import type { Level } from '../log/log';
import { commandErrorMessage, errorText } from '../transport/invoke';

export const kProjectIdKey = 'kestrune_project_id';
export const kProjectNameKey = 'kestrune_project_name';

export interface Selection {
  id: string | null;
  name: string | null;
  activated: string | null;
  // The last activation failure of the selected project, for the picker to show.
  activationError: string | null;
  // An activation is under way (the program reconciles and starts its watchers).
  activating: boolean;
}

export interface SelectionDeps {
  storage: () => globalThis.Storage | null;
  invoke: (command: string, args?: Record<string, unknown>) => Promise<unknown>;
  log: (level: Level, target: string, message: string, fields?: Record<string, unknown>) => void;
  // The selected id changed: the dashboard goes back to its overview, held refreshes are dropped.
  onChanged: (id: string | null) => void;
}

function read(storage: globalThis.Storage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export class ProjectSelection {
  private state: Selection;
  private listeners = new Set<() => void>();

  constructor(private readonly deps: SelectionDeps) {
    const storage = deps.storage();
    this.state = { id: read(storage, kProjectIdKey), name: read(storage, kProjectNameKey), activated: null, activationError: null, activating: false };
  }

  get current(): Selection {
    return this.state;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // `watch` false selects without activating (the folder is not watched yet).
  select(id: string, name: string, watch = true): Promise<void> {
    const changed = id !== this.state.id;
    this.persist(id, name);
    this.set({ ...this.state, id, name, ...(changed ? { activated: null, activationError: null, activating: false } : {}) });
    if (changed) this.deps.onChanged(id);
    return watch ? this.activate(id, true) : Promise.resolve();
  }

  async activate(id: string, retryable: boolean): Promise<void> {
    this.set({ ...this.state, activated: id, activationError: null, activating: true });
    try {
      await this.deps.invoke('set_active_project', { projectId: id });
      if (this.state.activated === id) this.set({ ...this.state, activating: false });
    } catch (error) {
      const text = errorText(error);
      this.deps.log('warn', 'ui::project', 'set_active_project IPC failed', { error: text, retryable });
      if (this.state.id !== id) return;
      this.set({
        ...this.state,
        activating: false,
        activationError: commandErrorMessage(error),
        // A retryable failure lets a later selection of the same project try again.
        activated: retryable && this.state.activated === id ? null : this.state.activated,
      });
    }
  }

  async clear(): Promise<void> {
    const hadSelection = this.state.id !== null;
    this.persist(null, null);
    this.set({ id: null, name: null, activated: null, activationError: null, activating: false });
    if (hadSelection) this.deps.onChanged(null);
    try {
      await this.deps.invoke('clear_active_project');
    } catch (error) {
      this.deps.log('warn', 'ui::project', 'clear_active_project IPC failed', { error: errorText(error) });
    }
  }

  private persist(id: string | null, name: string | null): void {
    try {
      const storage = this.deps.storage();
      if (!storage) return;
      if (id === null) storage.removeItem(kProjectIdKey);
      else storage.setItem(kProjectIdKey, id);
      if (name === null) storage.removeItem(kProjectNameKey);
      else storage.setItem(kProjectNameKey, name);
    } catch {
      // The selection then lasts as long as the page.
    }
  }

  private set(next: Selection): void {
    this.state = next;
    for (const listener of this.listeners) listener();
  }
}

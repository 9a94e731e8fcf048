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
  // The selected project has no folder linked: there is nothing to watch until one is.
  noFolder: boolean;
  // The watched project whose watching a sign-out or its deletion ended, until one is selected
  // again: the page says that nothing is watched and how to start again.
  stopped: WatchingStopped | null;
}

export type StopCause = 'signed-out' | 'deleted';

export interface WatchingStopped {
  name: string;
  cause: StopCause;
}

// What the page says while nothing is watched since `stopped` ended it.
export function watchingStoppedText({ name, cause }: WatchingStopped): string {
  const how = cause === 'signed-out' ? `Signing out stopped watching “${name}”` : `Deleting “${name}” stopped watching its folder`;
  return `${how}: your agents' work is not recorded until you select a project again (Account › Projects, or Ctrl P).`;
}

// How the program refuses to activate a project it knows no folder of.
const kNoFolderRefusal = 'no repo_connection or registry entry for project ';
export const kNoFolderText = 'No folder is linked to this project yet.';

const kIdle = { activated: null, activationError: null, activating: false, noFolder: false, stopped: null };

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
    this.state = { id: read(storage, kProjectIdKey), name: read(storage, kProjectNameKey), ...kIdle };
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
    this.set({ ...this.state, id, name, ...(changed ? kIdle : {}) });
    if (changed) this.deps.onChanged(id);
    return watch ? this.activate(id, true) : Promise.resolve();
  }

  // Selects the project the program already watches (it activated it itself at its start): shown
  // as selected and active, with no second activation.
  adopt(id: string, name: string): void {
    const changed = id !== this.state.id;
    this.persist(id, name);
    this.set({ ...this.state, id, name, ...kIdle, activated: id });
    if (changed) this.deps.onChanged(id);
  }

  // Another tab of this page selected a project, or cleared the selection: the program watches what
  // that tab chose, so this one shows the same, with no second activation.
  followStored(): void {
    const storage = this.deps.storage();
    const id = read(storage, kProjectIdKey);
    if (id === this.state.id) return;
    if (id === null) {
      this.set({ id: null, name: null, ...kIdle });
      this.deps.onChanged(null);
      return;
    }
    this.adopt(id, read(storage, kProjectNameKey) ?? id);
  }

  // Selects a project the page knows has no folder: nothing to activate, and nothing refused.
  selectWithoutFolder(id: string, name: string): Promise<void> {
    const selected = this.select(id, name, false);
    this.set({ ...this.state, noFolder: true });
    return selected;
  }

  async activate(id: string, retryable: boolean): Promise<void> {
    this.set({ ...this.state, activated: id, activationError: null, activating: true, noFolder: false });
    try {
      await this.deps.invoke('set_active_project', { projectId: id });
      if (this.state.activated === id) this.set({ ...this.state, activating: false });
    } catch (error) {
      const text = errorText(error);
      this.deps.log('warn', 'ui::project', 'set_active_project IPC failed', { error: text, retryable });
      if (this.state.id !== id) return;
      const noFolder = text.startsWith(kNoFolderRefusal);
      this.set({
        ...this.state,
        activating: false,
        // A project without a folder is not a failure to show: the page offers to link one.
        activationError: noFolder ? null : commandErrorMessage(error),
        noFolder,
        // A retryable failure lets a later selection of the same project try again.
        activated: (retryable || noFolder) && this.state.activated === id ? null : this.state.activated,
      });
    }
  }

  // The program answers again after it was unreachable (a restart forgets the active project):
  // the selected project is activated again unless it has no folder to watch.
  reactivate(): Promise<void> {
    const { id, noFolder } = this.state;
    return id && !noFolder ? this.activate(id, true) : Promise.resolve();
  }

  // `cause`: what ended the selection, said on the page when it ended a project's watching;
  // `shownName`: the project's name as the page shows it (a project chosen by its id has no other).
  async clear(cause?: StopCause, shownName?: string): Promise<void> {
    const { id, name, activated, activationError, noFolder } = this.state;
    const hadSelection = id !== null;
    const watched = hadSelection && activated === id && !activationError && !noFolder;
    this.persist(null, null);
    this.set({ id: null, name: null, ...kIdle, stopped: cause && watched ? { name: shownName ?? name ?? id ?? '', cause } : null });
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

// The active project as the program reports it: the project whose watchers run, and whether its
// folder is there to watch. While the folder is gone (deleted or moved away) the project is
// unreachable: no change is recorded until the folder is back.
import type { UseQueryResult } from '@tanstack/react-query';
import type { Selection } from '../project/selection';
import { useApiRead } from './queries';

export interface ActiveProject {
  active_project_id: string | null;
  // null: no project's watcher runs, so nobody knows.
  root_reachable: boolean | null;
}

export const kActiveProjectPath = '/api/v1/internal/active-project';

// The project whose activation has finished: the key the program's answer is read under, so that
// it is read afresh once the watchers run rather than while they are still being started.
export const settledActivation = (selection: { activated: string | null; activating: boolean }): string | null =>
  selection.activating ? null : selection.activated;

// Keyed by the project this page last activated, so that an activation reads the answer afresh.
export const activeProjectKey = (activated: string | null): readonly unknown[] => ['active-project', activated];

// Only a folder the program reports gone for this very project counts; not knowing is not gone.
export function isUnreachable(active: ActiveProject | undefined, projectId: string | null): boolean {
  return projectId !== null && active?.active_project_id === projectId && active.root_reachable === false;
}

export const kUnreachableHint = "The project's folder is gone (deleted or moved away); changes are recorded again once it is back.";

export function useActiveProject(activated: string | null, refetchInterval?: number): UseQueryResult<ActiveProject | undefined> {
  return useApiRead<ActiveProject>(activeProjectKey(activated), kActiveProjectPath, { refetchInterval });
}

export interface ActivationChip {
  tone: 'ok' | 'warn' | 'bad' | 'idle';
  text: string;
}

export const kProgramUnreachable = 'Kestrune unreachable';
export const kProgramUnreachableHint =
  'The Kestrune program does not answer: it was stopped, is starting again or is held up. The page reconnects by itself and activates its project again.';

// How often the project bar asks whether the active project's folder is still there: a folder
// renamed or moved away is said within this long, without a reload.
export const kFolderCheckMs = 3_000;

export const kFolderMissing = 'Folder missing';

// What the project bar says of the selected project. While the program does not answer nothing is
// watched, whatever the last activation said, so that is what the bar says; nor while the active
// project's folder is gone (`folderGone`), until it is linked again where it is now.
export function activationChip(selection: Selection, programReachable: boolean, folderGone = false): ActivationChip | null {
  if (!programReachable) return { tone: 'bad', text: kProgramUnreachable };
  if (!selection.id) return null;
  if (selection.noFolder) return { tone: 'idle', text: 'No folder linked' };
  if (selection.activationError) return { tone: 'warn', text: 'Not active' };
  if (selection.activating && selection.activated === selection.id) return { tone: 'idle', text: 'Activating…' };
  if (folderGone && selection.activated === selection.id) return { tone: 'warn', text: kFolderMissing };
  if (selection.activated === selection.id) return { tone: 'ok', text: 'Active' };
  return { tone: 'idle', text: 'Not activated' };
}

// The active project as the program reports it: the project whose watchers run, and whether its
// folder is there to watch. While the folder is gone (deleted or moved away) the project is
// unreachable: no change is recorded until the folder is back.
import type { UseQueryResult } from '@tanstack/react-query';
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

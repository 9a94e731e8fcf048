// Keeps the remembered selection honest against the project list: a registered project that is
// not yet active gets activated; one with no folder linked stays selected as such (the page offers
// to link one); one whose folder is missing after one more look at the list stays selected and is
// activated, so that the program and the page say its folder is gone and the folder linked again
// where it is now is watched at once; one gone from the list is deselected after one more look.
import type { Level } from '../log/log';
import type { ProjectSelection } from './selection';

export interface ListedProject {
  id: string;
  name?: string;
  reach?: string | null;
  // Syncs with an organisation: only such a project has a sync status to ask for.
  shared?: boolean;
}

export type GuardVerdict = 'activate' | 'no-folder' | 'recheck' | 'unreachable' | 'missing' | 'none';

export function judgeSelection(
  selectedId: string | null,
  activated: string | null,
  projects: ListedProject[] | null,
  rechecked: boolean,
): GuardVerdict {
  if (!selectedId) return 'none';
  // Without a list (not served, or failed) the remembered project is taken at its word.
  if (projects === null) return activated === selectedId ? 'none' : 'activate';
  const project = projects.find((p) => p.id === selectedId);
  const reach = project?.reach ?? 'registered';
  if (project && reach === 'orphan') return 'no-folder';
  if (project && reach !== 'unreachable') {
    return reach === 'registered' && activated !== selectedId ? 'activate' : 'none';
  }
  if (!rechecked) return 'recheck';
  return project ? 'unreachable' : 'missing';
}

export async function guardSelection(
  selection: ProjectSelection,
  readList: () => Promise<ListedProject[] | null>,
  log: (level: Level, target: string, message: string, fields?: Record<string, unknown>) => void,
  openProjects: () => void,
): Promise<void> {
  let projects = await readList();
  let rechecked = false;
  for (;;) {
    const { id, activated } = selection.current;
    const verdict = judgeSelection(id, activated, projects, rechecked);
    switch (verdict) {
      case 'none':
        return;
      case 'activate':
        await selection.activate(id!, false);
        return;
      case 'no-folder':
        await selection.selectWithoutFolder(id!, selection.current.name ?? id!);
        return;
      case 'recheck':
        rechecked = true;
        projects = await readList();
        continue;
      case 'unreachable':
        log('info', 'ui::app', 'selected project folder is unreachable; kept selected until it is linked again', { project_id: id });
        if (activated !== id) await selection.activate(id!, false);
        return;
      case 'missing':
        log('warn', 'ui::app', 'selected project no longer in list; deselecting', { project_id: id });
        break;
    }
    await selection.clear();
    openProjects();
    return;
  }
}

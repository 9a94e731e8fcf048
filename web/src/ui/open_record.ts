// Opens a record in its own view: selects the record's project when another one is selected,
// marks the record for the view (record_focus) and switches to the view's panel and tab.
import type { Navigation } from '../services';
import { recordFocus, type FocusKind } from './record_focus';
import { hitProject, hitView, type SearchHit } from './search_hits';
import type { Store } from './store';

export interface OpenDeps {
  // A GET of the local API: the record, or undefined when there is none (404).
  read: (path: string) => Promise<unknown>;
  selection: { current: { id: string | null }; select: (id: string, name: string) => Promise<void> };
  navigation: Store<Navigation>;
}

// `projectId` is the hit's project when the search was made in one project; else it is read.
// False when the record is gone (or names no project): nothing is changed then.
export async function openSearchHit(deps: OpenDeps, hit: SearchHit, projectId: string | null): Promise<boolean> {
  const view = hitView(hit.entity_type);
  if (!view) return false;
  const project = projectId ?? (await hitProject(hit, deps.read));
  if (!project) return false;
  if (project !== deps.selection.current.id) {
    const name = hit.entity_type === 'project' ? hit.name : await projectName(deps.read, project);
    if (name === null) return false;
    void deps.selection.select(project, name);
  }
  recordFocus.set(hit.entity_type === 'project' ? null : { kind: hit.entity_type as FocusKind, id: hit.entity_id });
  const { navigation } = deps;
  const tabs = view.tab ? { ...navigation.current.tabs, [view.panel]: view.tab } : navigation.current.tabs;
  navigation.set({ panel: view.panel, tabs });
  return true;
}

async function projectName(read: OpenDeps['read'], projectId: string): Promise<string | null> {
  const project = (await read(`/api/v1/internal/project/${encodeURIComponent(projectId)}`)) as { name?: unknown } | undefined;
  return typeof project?.name === 'string' ? project.name : null;
}

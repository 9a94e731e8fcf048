// Which cached query families an entity change makes stale. The window events name changed entity
// kinds; the page maps each kind to query keys, per event, and says which of them may wait for a
// drag or a task-board write to finish (batched) and which are refreshed at once.
export type QueryKey = readonly unknown[];

export interface Refresh {
  keys: QueryKey[];
  batched: boolean;
}

export const activeTicketKey = (projectId: string): QueryKey => ['active-ticket', projectId];
export const syncStatusKey = (projectId: string): QueryKey => ['sync-status', projectId];
export const syncConflictsKey = (projectId: string): QueryKey => ['sync-conflicts', projectId];
export const projectSettingsKey = (projectId: string): QueryKey => ['project-settings', projectId];
export const hooksKey = (projectId: string): QueryKey => ['hooks', projectId];
// The Changes panel's pages of one project.
export const changesKey = (projectId: string): QueryKey => ['changes', projectId];
// Ticket names by id of one project, which the receipts, changes and activity views show.
export const taskNamesKey = (projectId: string): QueryKey => ['task-names', projectId];

// `entities-changed`, for the selected project only; always batched.
export function entitiesChangedRefresh(kind: string, projectId: string): QueryKey[] {
  switch (kind) {
    case 'task':
      return [['task'], ['tasks'], activeTicketKey(projectId), taskNamesKey(projectId)];
    case 'phase':
      return [['phase'], ['phases'], ['task'], ['tasks'], taskNamesKey(projectId)];
    case 'active_ticket':
      return [activeTicketKey(projectId)];
    case 'hook':
      return [hooksKey(projectId)];
    case 'task_report':
      return [['task-reports'], ['receipts'], ['board-state']];
    case 'change_event':
      return [changesKey(projectId)];
    case 'drift_scan':
      return [
        ['drift-state', projectId],
        ['drift-reports', projectId],
        ['drift-settings', projectId],
      ];
    default:
      return [];
  }
}

// `sync-applied`: tasks and phases may wait, everything else is refreshed at once.
export function syncAppliedRefresh(kind: string, projectId: string): Refresh | null {
  const now = (...keys: QueryKey[]): Refresh => ({ keys, batched: false });
  switch (kind) {
    case 'task':
      return { keys: [['task'], ['tasks'], activeTicketKey(projectId), taskNamesKey(projectId)], batched: true };
    case 'phase':
      return { keys: [['phase'], ['phases'], activeTicketKey(projectId), taskNamesKey(projectId)], batched: true };
    case 'task_report':
      return now(['task-reports'], ['receipts'], ['board-state']);
    case 'project':
      return now(['project'], ['projects'], ['agentMap']);
    case 'task_comment':
      return now(['taskComments']);
    case 'decision':
      return now(['decisions']);
    case 'context_node':
      return now(['contextNodes'], ['agentMap']);
    case 'context_edge':
      return now(['contextEdges']);
    case 'file_mapping':
      return now(['fileMappings'], ['agentMap']);
    case 'hook':
      return now(['hooks']);
    case 'enforcement_proposal':
      return now(['enforcementCoverage']);
    case 'taxonomy_entry':
      return now(['taxonomy']);
    default:
      return null;
  }
}


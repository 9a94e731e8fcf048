// Importing a project's existing plan from its folder: the items the scan found, to accept or skip.
import { EmptyState, PanelHeader, QueryState, RecordList } from '../common';
import { useApiList } from '../queries';

export default function ProjectImport() {
  const items = useApiList<unknown>(['import-items'], '/api/v1/internal/import/items');
  return (
    <div className="panel">
      <PanelHeader title="Import" subtitle="Bring an existing project's specs, tasks and decisions into Kestrune." />
      <QueryState query={items} what="import items" later="What a scan of an existing folder finds (specs, tasks, decisions) will appear here to review.">
        {(list) => (
          <RecordList items={list} empty={<EmptyState title="Nothing to import">Create a project from an existing folder to scan it.</EmptyState>} />
        )}
      </QueryState>
    </div>
  );
}

// The organisation's shared projects, for teams that sync through the gateway.
import { EmptyState, PanelHeader, QueryState, RecordList } from '../common';
import { useApiList } from '../queries';

export default function OrganizationPanel() {
  const projects = useApiList<unknown>(['org-projects'], '/api/v1/internal/orgs/projects');
  return (
    <div className="panel">
      <PanelHeader title="Organization" subtitle="Projects your team shares, and who can see them." />
      <QueryState query={projects} what="shared projects" later="Projects shared with your organisation, with their members and access, will appear here.">
        {(list) => (
          <RecordList items={list} empty={<EmptyState title="No shared projects">Share a project from its settings to work on it as a team.</EmptyState>} />
        )}
      </QueryState>
    </div>
  );
}

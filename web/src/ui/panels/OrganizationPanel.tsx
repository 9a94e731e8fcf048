// The developer's organisation, administered through the gateway with the signed-in session: which
// organisation is active and the developer's role in it, its shared projects (join, request access,
// grants, archive), its teams and members, and the requests for access waiting for a decision.
import { useServices } from '../../services';
import { Card, EmptyState, PanelHeader, Row } from '../common';
import { SharingRead } from '../sharing_act';
import { useObservable } from '../store';
import { OrgAccessRequests } from './OrgAccessRequests';
import { OrgProjects } from './OrgProjects';
import { OrgMembers, OrgTeams } from './OrgTeams';
import { useOrgContext } from '../org_reads';

export default function OrganizationPanel() {
  const { session } = useServices();
  const status = useObservable(session).status;
  const context = useOrgContext();
  return (
    <div className="panel organization-panel">
      <PanelHeader title="Organization" subtitle="Projects your team shares, who can use them, and its teams." />
      {status === 'loading' ? <p className="muted loading">Checking your session…</p> : null}
      {status === 'signed-out' ? (
        <EmptyState title="Not signed in">Sign in from the Account area: the organisation is reached with your signed-in session.</EmptyState>
      ) : null}
      {status === 'signed-in' ? (
        <SharingRead query={context} what="organisation">
          {(answer) =>
            !answer.org ? (
              <EmptyState title="No active organisation">
                Your account belongs to no organisation yet; once it does, sign in again to work with its projects.
              </EmptyState>
            ) : (
              <div className="grid">
                <Card title="Organisation" className="org-context">
                  <Row label="Organisation">
                    <code data-org-id={answer.org.org_id}>{answer.org.org_id}</code>
                  </Row>
                  <Row label="Your role">{answer.org.org_role}</Row>
                </Card>
                <Card title="Shared projects" className="org-projects-card org-wide">
                  <OrgProjects />
                </Card>
                <Card title="Access requests" className="org-access-requests-card org-wide">
                  <OrgAccessRequests />
                </Card>
                <Card title="Teams" className="org-teams-card org-wide">
                  <OrgTeams />
                </Card>
                <Card title="Members" className="org-members-card">
                  <OrgMembers />
                </Card>
              </div>
            )
          }
        </SharingRead>
      ) : null}
    </div>
  );
}

// Members' requests for access to the organisation's projects, each approved with a capability
// (editor unless chosen otherwise) or denied. A request someone else decided meanwhile is gone at
// the gateway: the list is read again without an error.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { EmptyState } from '../common';
import { isDecidedElsewhere, kCapabilities, kOrgReadRefusals, orgKeys, personName, readAccessRequests, readGrants, sharingPaths, type AccessRequest } from '../org_sharing';
import { useApiRead } from '../queries';
import { Refusal, SharingRead, useSharingAct } from '../sharing_act';

function RequestRow({ request }: { request: AccessRequest }) {
  const client = useQueryClient();
  const [capability, setCapability] = useState<string>('editor');
  const { act, refusal, setRefusal } = useSharingAct<{ grants?: unknown }>([orgKeys.accessRequests, orgKeys.projects], (answer, call) => {
    if ((call.body as { action?: string } | undefined)?.action === 'approve') {
      client.setQueryData(orgKeys.grants(request.cloud_project_id), { grants: readGrants(answer) });
    }
  });
  const decide = (action: 'approve' | 'deny') =>
    act.mutate(
      { method: 'POST', path: sharingPaths.decideAccess(request.cloud_project_id, request.user_id), body: action === 'approve' ? { action, capability } : { action } },
      {
        onError: (error) => {
          if (isDecidedElsewhere(error)) {
            setRefusal(null);
            void client.invalidateQueries({ queryKey: orgKeys.accessRequests });
          }
        },
      },
    );
  return (
    <li className="record access-request" data-request={`${request.cloud_project_id}:${request.user_id}`}>
      <div className="record-main">
        <span className="record-title">{personName(request)}</span>
        <span className="record-detail">asks for access to {request.project_name ?? request.cloud_project_id}</span>
      </div>
      <div className="button-row">
        <select className="input" aria-label="Capability to grant" value={capability} onChange={(event) => setCapability(event.target.value)}>
          {kCapabilities.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <button type="button" className="button" disabled={act.isPending} onClick={() => decide('approve')}>
          Approve
        </button>
        <button type="button" className="button secondary" disabled={act.isPending} onClick={() => decide('deny')}>
          Deny
        </button>
      </div>
      <Refusal text={refusal} />
    </li>
  );
}

export function OrgAccessRequests() {
  const requests = useApiRead<unknown>(orgKeys.accessRequests, sharingPaths.accessRequests, { expected: kOrgReadRefusals, fresh: true });
  return (
    <SharingRead query={requests} what="access requests">
      {(answer) => {
        const list = readAccessRequests(answer);
        if (list.length === 0) return <EmptyState title="No requests">Nobody is waiting for access.</EmptyState>;
        return (
          <ul className="records access-requests">
            {list.map((request) => (
              <RequestRow key={`${request.cloud_project_id}:${request.user_id}`} request={request} />
            ))}
          </ul>
        );
      }}
    </SharingRead>
  );
}

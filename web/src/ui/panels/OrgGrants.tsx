// Who may use one organisation project: its grants (a team or a member, each with a capability),
// a grant given or changed, and one taken away. The answer to a change is the project's new grant
// list, which replaces the one shown.
import { useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { EmptyState } from '../common';
import { kOrgReadRefusals, kCapabilities, orgKeys, readGrants, readMembers, readTeams, sharingPaths } from '../org_sharing';
import { useOrgMembers, useOrgTeams } from '../org_reads';
import { useApiRead } from '../queries';
import { Refusal, SharingRead, useSharingAct } from '../sharing_act';

export function OrgGrants({ cloudPid }: { cloudPid: string }) {
  const client = useQueryClient();
  const grants = useApiRead<unknown>(orgKeys.grants(cloudPid), sharingPaths.grants(cloudPid), { expected: kOrgReadRefusals });
  const teams = useOrgTeams();
  const members = useOrgMembers();
  const names = new Map<string, string>([
    ...readTeams(teams.data).map((team) => [`team:${team.id}`, team.name] as [string, string]),
    ...readMembers(members.data).map((person) => [`user:${person.userId}`, person.name] as [string, string]),
  ]);
  const { act, refusal } = useSharingAct<unknown>([orgKeys.projects], (answer) =>
    client.setQueryData(orgKeys.grants(cloudPid), { grants: readGrants(answer) }),
  );
  const [grantee, setGrantee] = useState('');
  const [capability, setCapability] = useState<string>('editor');
  const give = () => {
    const at = grantee.indexOf(':');
    if (at < 0) return;
    act.mutate({
      method: 'PUT',
      path: sharingPaths.grants(cloudPid),
      body: { grantee_kind: grantee.slice(0, at), grantee_id: grantee.slice(at + 1), capability },
    });
  };
  return (
    <div className="stack org-grants" data-cloud-project-id={cloudPid}>
      <SharingRead query={grants} what="grants">
        {(answer) => {
          const list = readGrants(answer);
          if (list.length === 0) return <EmptyState title="No grants">Only the organisation's administrators can use it.</EmptyState>;
          return (
            <ul className="records">
              {list.map((grant) => (
                <li key={`${grant.grantee_kind}:${grant.grantee_id}`} className="record org-grant" data-grantee={`${grant.grantee_kind}:${grant.grantee_id}`}>
                  <span className="record-title">
                    {names.get(`${grant.grantee_kind}:${grant.grantee_id}`) ?? grant.grantee_id} ({grant.grantee_kind})
                  </span>
                  <span className="badge">{grant.capability}</span>
                  <button
                    type="button"
                    className="button secondary"
                    disabled={act.isPending}
                    onClick={() => act.mutate({ method: 'DELETE', path: sharingPaths.grant(cloudPid, grant.grantee_kind, grant.grantee_id) })}
                  >
                    Remove
                  </button>
                </li>
              ))}
            </ul>
          );
        }}
      </SharingRead>
      <form
        className="button-row org-grant-add"
        aria-label="Give access"
        onSubmit={(event) => {
          event.preventDefault();
          give();
        }}
      >
        <select className="input" aria-label="Team or member" value={grantee} onChange={(event) => setGrantee(event.target.value)}>
          <option value="">Team or member…</option>
          {readTeams(teams.data).map((team) => (
            <option key={team.id} value={`team:${team.id}`}>
              Team {team.name}
            </option>
          ))}
          {readMembers(members.data).map((person) => (
            <option key={person.userId} value={`user:${person.userId}`}>
              {person.name}
            </option>
          ))}
        </select>
        <select className="input" aria-label="Capability" value={capability} onChange={(event) => setCapability(event.target.value)}>
          {kCapabilities.map((name) => (
            <option key={name} value={name}>
              {name}
            </option>
          ))}
        </select>
        <button type="submit" className="button secondary" disabled={act.isPending || grantee === ''}>
          Give access
        </button>
      </form>
      <Refusal text={refusal} />
    </div>
  );
}

// The organisation reads more than one view shares.
import { useServices } from '../services';
import { kOrgReadRefusals, orgKeys, sharingPaths, type OrgContextAnswer } from './org_sharing';
import { useApiRead } from './queries';
import { useObservable } from './store';

// Read again once the session changes: signing in is what caches the organisation.
export function useOrgContext() {
  const { session } = useServices();
  const status = useObservable(session).status;
  return useApiRead<OrgContextAnswer>([...orgKeys.context, status], sharingPaths.orgContext, { fresh: true });
}

export function useOrgTeams(enabled = true) {
  return useApiRead<unknown>(orgKeys.teams, enabled ? sharingPaths.teams : null, { expected: kOrgReadRefusals, fresh: true });
}

export function useOrgMembers() {
  return useApiRead<unknown>(orgKeys.members, sharingPaths.members, { expected: kOrgReadRefusals, fresh: true });
}

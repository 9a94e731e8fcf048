import { describe, expect, it } from 'vitest';
import { ApiRequestError, kUiCapabilityRefused } from '../api/errors';
import {
  conflictActions,
  isDecidedElsewhere,
  joinBody,
  orgProjectOffer,
  readAccessRequests,
  readGrants,
  readMembers,
  readTeams,
  refusalText,
  shareBody,
  sharingPaths,
} from './org_sharing';

const refused = (status: number, body: string) => new ApiRequestError('POST', '/x', status, body);
const apiError = (status: number, code: string, message: string) => refused(status, JSON.stringify({ error: { code, message } }));

describe('sharing refusals in words', () => {
  it.each([
    [apiError(401, 'UNAUTHORIZED', 'missing or invalid Authorization header'), 'missing or invalid Authorization header. The organisation acts only with your signed-in session: sign in again from the Account area.'],
    [apiError(401, 'UNAUTHORIZED', 'SessionExpired'), 'SessionExpired. The organisation acts only with your signed-in session: sign in again from the Account area.'],
    [apiError(403, 'FORBIDDEN', kUiCapabilityRefused), "Kestrune did not accept this page's permission to make changes; reload the page and try again."],
    [apiError(403, 'FORBIDDEN', 'no active organization'), 'no active organization. Your account has no active organisation: join or choose one, then sign in again.'],
    [apiError(403, 'FORBIDDEN', 'organization mismatch'), 'organization mismatch. That is not your active organisation; reload the page to share with the one you act in now.'],
    [apiError(403, 'NOT_PERMITTED', 'Only maintainers can resolve sync conflicts.'), 'Only maintainers can resolve sync conflicts.'],
    // A refusal the gateway answered passes through with its own words.
    [apiError(403, 'NOT_ADMIN', 'only admins manage teams'), 'only admins manage teams. Your role in the organisation does not allow this.'],
    [apiError(409, 'ALREADY_SHARED', 'project is already shared'), 'project is already shared. Nothing was changed.'],
    [apiError(409, 'CONFLICT', 'already joined this project'), 'already joined this project. Nothing was changed.'],
    [apiError(503, 'SERVICE_UNAVAILABLE', 'gateway unreachable: connect refused'), 'gateway unreachable: connect refused. The organisation service cannot be reached now; try again later.'],
    [apiError(502, 'BAD_GATEWAY', 'gateway answer unusable: empty body'), 'gateway answer unusable: empty body. The organisation service answered with an error; try again later.'],
    [apiError(504, 'GATEWAY_TIMEOUT', 'gateway stalled: the gateway took the request and then stopped answering (…)'), 'gateway stalled: the gateway took the request and then stopped answering (…). The organisation service took the request but did not answer in time; try again later.'],
    [apiError(400, 'BAD_ACTION', "action 'restore_mine' is not valid for a 'delete' conflict (allowed: leave_deleted, restore)"), "action 'restore_mine' is not valid for a 'delete' conflict (allowed: leave_deleted, restore)"],
    [refused(400, 'path does not exist or is not a directory: /nope'), 'path does not exist or is not a directory: /nope'],
    // A server fault is no refusal: its own words, with nothing added.
    [apiError(501, 'NOT_IMPLEMENTED', 'no handler for this route'), 'no handler for this route'],
    [new TypeError('Failed to fetch'), 'Kestrune is not answering; try again once it is back.'],
  ])('%#', (error, words) => {
    expect(refusalText(error)).toBe(words);
  });
});

describe('a request decided elsewhere', () => {
  it.each([
    [apiError(404, 'REQUEST_NOT_FOUND', 'no pending request'), true],
    [apiError(404, 'NOT_FOUND', 'no such project'), false],
    [apiError(409, 'REQUEST_NOT_FOUND', 'x'), false],
    [new Error('REQUEST_NOT_FOUND'), false],
  ])('%#', (error, gone) => {
    expect(isDecidedElsewhere(error)).toBe(gone);
  });
});

describe('conflict actions by kind', () => {
  it.each([
    ['field', ['keep_theirs', 'restore_mine']],
    ['delete', ['leave_deleted', 'restore']],
    ['rejected', ['dismiss']],
    ['integrity', ['dismiss']],
    ['something-new', []],
  ])('%s', (kind, actions) => {
    expect(conflictActions(kind).map((a) => a.action)).toEqual(actions);
  });
});

describe('organisation project list', () => {
  it.each([
    [{ cloud_project_id: 'c1', capability: 'viewer', local_project_id: 'P' }, 'open'],
    [{ cloud_project_id: 'c1', capability: 'editor', local_project_id: null }, 'join'],
    [{ cloud_project_id: 'c1', capability: null, local_project_id: null }, 'request'],
    [{ cloud_project_id: 'c1', capability: null, local_project_id: null, access_requested: true }, 'requested'],
  ])('offers %o as %s', (project, offer) => {
    expect(orgProjectOffer(project)).toBe(offer);
  });

  it('joins with what the list gave and the folder chosen', () => {
    const project = { cloud_project_id: 'c9', org_id: 'o1', name: 'x', capability: 'viewer', op_project_id: 'P9', local_project_id: null };
    expect(joinBody(project, ' /home/me/x ')).toEqual({
      cloud_project_id: 'c9',
      org_id: 'o1',
      name: 'x',
      capability: 'viewer',
      op_project_id: 'P9',
      local_path: '/home/me/x',
    });
    expect(joinBody({ cloud_project_id: 'c9' }, '').local_path).toBeNull();
  });

  it('sends team ids only when teams are chosen', () => {
    expect(shareBody('o1', [])).toEqual({ org_id: 'o1' });
    expect(shareBody('o1', ['t1'])).toEqual({ org_id: 'o1', team_ids: ['t1'] });
  });
});

describe('gateway answers read leniently', () => {
  it('reads teams with their members, skipping entries without an id', () => {
    const teams = readTeams({
      teams: [{ id: 't1', name: 'Core', members: [{ user_id: 'u1', display_name: 'Ada', is_team_admin: true }, { identifier: 'x' }] }, { name: 'no id' }],
    });
    expect(teams).toEqual([{ id: 't1', name: 'Core', members: [{ userId: 'u1', name: 'Ada', isTeamAdmin: true, role: null }] }]);
    expect(readTeams([{ team_id: 't2' }])).toEqual([{ id: 't2', name: 't2', members: [] }]);
    expect(readTeams('not a list')).toEqual([]);
  });

  it('names a person by display name, then identifier, then user id', () => {
    expect(readMembers({ members: [{ user_id: 'u1', display_name: '', identifier: 'a@b', role: 'admin' }, { user_id: 'u2' }] })).toEqual([
      { userId: 'u1', name: 'a@b', isTeamAdmin: false, role: 'admin' },
      { userId: 'u2', name: 'u2', isTeamAdmin: false, role: null },
    ]);
  });

  it('reads grants and requests, an absent member counting as none', () => {
    expect(readGrants({ grants: [{ grantee_kind: 'team', grantee_id: 't1', capability: 'editor' }, { grantee_kind: 'user' }] })).toEqual([
      { grantee_kind: 'team', grantee_id: 't1', capability: 'editor' },
    ]);
    expect(readGrants({})).toEqual([]);
    expect(readAccessRequests({ requests: [{ cloud_project_id: 'c1', user_id: 'u3', project_name: 'Web' }, { user_id: 'u4' }] })).toHaveLength(1);
  });
});

describe('sharing paths', () => {
  it('puts every value into one path segment', () => {
    expect(sharingPaths.grant('c1', 'user', 'a/b')).toBe('/api/v1/internal/orgs/grants/c1/user/a%2Fb');
    expect(sharingPaths.teamMember('t 1', 'u?1')).toBe('/api/v1/internal/orgs/teams/t%201/members/u%3F1');
    expect(sharingPaths.decideAccess('c#1', 'u1')).toBe('/api/v1/internal/projects/c%231/access-requests/u1/decision');
  });
});

// Sharing projects with the organisation and administering it, as the page reads and words it: the
// local routes (each value one path segment), the forms the gateway's answers take (teams, members,
// grants and access requests pass through the program unread, so they are read here leniently),
// which actions a conflict of each kind offers, and every refusal in words a developer can act on.
import { ApiRequestError, apiErrorMessage, isCapabilityRefusal, isProgramDown } from '../api/errors';

const kInternal = '/api/v1/internal';
const seg = encodeURIComponent;

export const sharingPaths = {
  orgContext: `${kInternal}/org-context`,
  orgProjects: `${kInternal}/orgs/projects`,
  orgProject: (cloudPid: string) => `${kInternal}/orgs/projects/${seg(cloudPid)}`,
  teams: `${kInternal}/orgs/teams`,
  team: (teamId: string) => `${kInternal}/orgs/teams/${seg(teamId)}`,
  teamMembers: (teamId: string) => `${kInternal}/orgs/teams/${seg(teamId)}/members`,
  teamMember: (teamId: string, userId: string) => `${kInternal}/orgs/teams/${seg(teamId)}/members/${seg(userId)}`,
  members: `${kInternal}/orgs/members`,
  grants: (cloudPid: string) => `${kInternal}/orgs/grants/${seg(cloudPid)}`,
  grant: (cloudPid: string, kind: string, granteeId: string) => `${kInternal}/orgs/grants/${seg(cloudPid)}/${seg(kind)}/${seg(granteeId)}`,
  accessRequests: `${kInternal}/orgs/access-requests`,
  requestAccess: (cloudPid: string) => `${kInternal}/projects/${seg(cloudPid)}/access-requests`,
  decideAccess: (cloudPid: string, userId: string) => `${kInternal}/projects/${seg(cloudPid)}/access-requests/${seg(userId)}/decision`,
  share: (projectId: string) => `${kInternal}/project/${seg(projectId)}/share`,
  join: `${kInternal}/projects/join`,
  reconnect: (projectId: string) => `${kInternal}/sync/reconnect/${seg(projectId)}`,
  localPath: (projectId: string) => `${kInternal}/project/${seg(projectId)}/local-path`,
  resolveConflict: (conflictId: string) => `${kInternal}/sync/conflicts/${seg(conflictId)}/resolve`,
};

export const orgKeys = {
  context: ['org-context'] as const,
  projects: ['org-projects'] as const,
  teams: ['org-teams'] as const,
  members: ['org-members'] as const,
  grants: (cloudPid: string) => ['org-grants', cloudPid] as const,
  accessRequests: ['org-access-requests'] as const,
};

export interface OrgContextAnswer {
  org: { org_id: string; org_role: string; updated_at: string } | null;
  user_id: string | null;
}

export interface OrgProject {
  cloud_project_id: string;
  org_id?: string;
  name?: string;
  capability?: string | null;
  op_project_id?: string | null;
  local_project_id?: string | null;
  access_requested?: boolean;
}

export interface Person {
  userId: string;
  name: string;
  isTeamAdmin: boolean;
  role: string | null;
}

export interface Team {
  id: string;
  name: string;
  members: Person[];
}

export interface Grant {
  grantee_kind: string;
  grantee_id: string;
  capability: string;
}

export interface AccessRequest {
  cloud_project_id: string;
  user_id: string;
  display_name?: string | null;
  identifier?: string | null;
  project_name?: string | null;
}

export const kCapabilities = ['viewer', 'editor', 'maintainer'] as const;

type Loose = Record<string, unknown>;

const text = (value: unknown): string | null => (typeof value === 'string' && value !== '' ? value : null);

// The array under `member`, or the answer itself when it is an array.
function listOf(answer: unknown, member: string): Loose[] {
  const list = Array.isArray(answer) ? answer : answer && typeof answer === 'object' ? (answer as Loose)[member] : undefined;
  return Array.isArray(list) ? list.filter((item): item is Loose => Boolean(item) && typeof item === 'object') : [];
}

// A person is named by the display name, else the identifier (an e-mail address), else the user id.
export function personName(entry: { display_name?: unknown; identifier?: unknown; email?: unknown; user_id?: unknown }): string {
  return text(entry.display_name) ?? text(entry.identifier) ?? text(entry.email) ?? text(entry.user_id) ?? 'someone';
}

function readPerson(entry: Loose): Person | null {
  const userId = text(entry.user_id) ?? text(entry.id);
  if (!userId) return null;
  return { userId, name: personName({ ...entry, user_id: userId }), isTeamAdmin: entry.is_team_admin === true, role: text(entry.role) };
}

export function readMembers(answer: unknown): Person[] {
  return listOf(answer, 'members').flatMap((entry) => readPerson(entry) ?? []);
}

export function readTeams(answer: unknown): Team[] {
  return listOf(answer, 'teams').flatMap((entry) => {
    const id = text(entry.id) ?? text(entry.team_id);
    if (!id) return [];
    return [{ id, name: text(entry.name) ?? id, members: readMembers(entry.members) }];
  });
}

export function readGrants(answer: unknown): Grant[] {
  return listOf(answer, 'grants').flatMap((entry) => {
    const kind = text(entry.grantee_kind);
    const id = text(entry.grantee_id);
    return kind && id ? [{ grantee_kind: kind, grantee_id: id, capability: text(entry.capability) ?? '' }] : [];
  });
}

export function readAccessRequests(answer: unknown): AccessRequest[] {
  return listOf(answer, 'requests').flatMap((entry) => {
    const project = text(entry.cloud_project_id);
    const user = text(entry.user_id);
    return project && user ? [{ ...(entry as object), cloud_project_id: project, user_id: user } as AccessRequest] : [];
  });
}

export function readOrgProjects(answer: unknown): OrgProject[] {
  return listOf(answer, 'projects').flatMap((entry) =>
    text(entry.cloud_project_id) ? [entry as unknown as OrgProject] : [],
  );
}

// What the organisation's project list offers for one project: open the local copy, join it into
// a folder (a member who holds a capability), or ask for access (a member who holds none).
export type OrgProjectOffer = 'open' | 'join' | 'request' | 'requested';

export function orgProjectOffer(project: OrgProject): OrgProjectOffer {
  if (project.local_project_id) return 'open';
  if (project.capability) return 'join';
  return project.access_requested ? 'requested' : 'request';
}

// The join body: the project as the list gave it, with the folder the developer chose.
export function joinBody(project: OrgProject, localPath: string) {
  return {
    cloud_project_id: project.cloud_project_id,
    org_id: project.org_id ?? '',
    name: project.name ?? project.cloud_project_id,
    capability: project.capability ?? null,
    op_project_id: project.op_project_id ?? null,
    local_path: localPath.trim() === '' ? null : localPath.trim(),
  };
}

export function shareBody(orgId: string, teamIds: readonly string[]) {
  return teamIds.length > 0 ? { org_id: orgId, team_ids: [...teamIds] } : { org_id: orgId };
}

// The actions a pending conflict offers, by its kind; no other action is valid for it.
export const kConflictActions: Record<string, { action: string; label: string }[]> = {
  field: [
    { action: 'keep_theirs', label: 'Keep theirs' },
    { action: 'restore_mine', label: 'Restore mine' },
  ],
  delete: [
    { action: 'leave_deleted', label: 'Leave deleted' },
    { action: 'restore', label: 'Restore' },
  ],
  rejected: [{ action: 'dismiss', label: 'Dismiss' }],
  integrity: [{ action: 'dismiss', label: 'Dismiss' }],
};

export function conflictActions(kind: string): { action: string; label: string }[] {
  return kConflictActions[kind] ?? [];
}

// A decision on a request someone else decided meanwhile: the gateway no longer has it.
export function isDecidedElsewhere(error: unknown): boolean {
  return error instanceof ApiRequestError && error.status === 404 && error.body.includes('REQUEST_NOT_FOUND');
}

// Statuses an organisation read answers as a refusal the view words (the gateway's among them).
export const kOrgReadRefusals = [401, 403, 404, 502, 503, 504];

// Statuses a sharing or organisation call answers as a refusal the page words itself.
export const kRefusalStatuses = [400, 403, 404, 409, 422, 502, 503, 504];

function errorCode(body: string): string | null {
  try {
    const code = (JSON.parse(body) as { error?: { code?: unknown } })?.error?.code;
    return typeof code === 'string' ? code : null;
  } catch {
    return null;
  }
}

const kForbiddenWhy: Record<string, string> = {
  'no active organization': 'Your account has no active organisation: join or choose one, then sign in again.',
  'organization mismatch': 'That is not your active organisation; reload the page to share with the one you act in now.',
};

// A join refused because this computer still holds the project (a copy left unshared after its
// member left): the copy by name and id, and what lets the join go ahead.
export function joinRefusalText(error: unknown, project: OrgProject): string {
  if (!(error instanceof ApiRequestError) || errorCode(error.body) !== 'LOCAL_COPY_EXISTS') return refusalText(error);
  const message = apiErrorMessage(error);
  const name = project.name ?? project.cloud_project_id;
  return `${message}. "${name}" is still on this computer as project ${project.op_project_id ?? ''}, no longer synced: delete it in Projects to join again, or keep working in it unshared. Nothing was changed.`;
}

// A refusal in words: the API's own message, then what it means for the developer.
export function refusalText(error: unknown): string {
  if (!(error instanceof ApiRequestError)) {
    if (isProgramDown(error)) return 'Kestrune is not answering; try again once it is back.';
    return apiErrorMessage(error);
  }
  const message = apiErrorMessage(error);
  const code = errorCode(error.body);
  const hint = (() => {
    switch (error.status) {
      case 401:
        return 'The organisation acts only with your signed-in session: sign in again from the Account area.';
      case 403:
        if (isCapabilityRefusal(error)) return "Kestrune did not accept this page's permission to make changes; reload the page and try again.";
        if (kForbiddenWhy[message]) return kForbiddenWhy[message];
        if (code === 'PROJECT_READ_ONLY' || code === 'NOT_PERMITTED') return null;
        return 'Your role in the organisation does not allow this.';
      case 409:
        return 'Nothing was changed.';
      case 502:
        return 'The organisation service answered with an error; try again later.';
      case 503:
        return 'The organisation service cannot be reached now; try again later.';
      case 504:
        return 'The organisation service took the request but did not answer in time; try again later.';
      default:
        return null;
    }
  })();
  if (isCapabilityRefusal(error)) return hint ?? message;
  if (!hint) return message;
  return `${message}${/[.!?]$/.test(message) ? ' ' : '. '}${hint}`;
}

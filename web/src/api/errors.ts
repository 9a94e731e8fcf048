// How the page reads the local API's failures: the error it throws for a non-2xx answer, which
// answers end the signed-in session, and which server errors are the gateway's expected refusals
// (logged as warnings, not as faults of the program).

export class ApiRequestError extends Error {
  override name = 'ApiRequestError';
  constructor(
    readonly method: string,
    readonly path: string,
    readonly status: number,
    readonly body: string,
  ) {
    super(`API ${method} ${path}: ${status} ${body}`);
  }
}

const kGatewayRefusals = [
  'RESPONSE_TRUNCATED',
  'MODEL_REFUSED',
  'BUDGET_EXCEEDED',
  'RATE_LIMITED',
  'UPSTREAM_RATE_LIMITED',
  'GLOBAL_CIRCUIT_BREAKER',
  'INSUFFICIENT_CREDITS',
];

function errorMember(body: string): { code?: unknown; message?: unknown } | null {
  try {
    const parsed: unknown = JSON.parse(body);
    if (parsed && typeof parsed === 'object' && 'error' in parsed) {
      const error = (parsed as { error: unknown }).error;
      if (error && typeof error === 'object') return error as { code?: unknown; message?: unknown };
    }
  } catch {
    // Not JSON: neither a session error nor a gateway refusal.
  }
  return null;
}

export function isGatewayRefusal(body: string): boolean {
  const message = errorMember(body)?.message;
  if (typeof message !== 'string') return false;
  return kGatewayRefusals.some((code) => message.includes(`gateway error [${code}]`));
}

// 401, or a body whose `error.code` says the account's session is over.
export function endsSession(status: number, body: string): boolean {
  if (status === 401) return true;
  const code = errorMember(body)?.code;
  return code === 'SESSION_EXPIRED' || code === 'ACCOUNT_DELETED';
}

// The program's answer to a developer's action that came without its current UI capability (the
// program makes a new one at every start): 403 FORBIDDEN with this fixed message.
export const kUiCapabilityRefused =
  "This action is the developer's and is accepted only from the Kestrune window: the request carries no " +
  'current UI capability. Reload the page (the program makes a new capability at every start), or send the ' +
  "one the window's get_ui_capability command answers in the X-Kestrune-UI-Capability header.";

// Whether the program refused a request for a missing or stale UI capability (not for the
// developer's role or the project's access, which are 403s too).
export function isCapabilityRefusal(error: unknown): boolean {
  if (!(error instanceof ApiRequestError) || error.status !== 403) return false;
  const member = errorMember(error.body);
  return member?.code === 'FORBIDDEN' && member.message === kUiCapabilityRefused;
}

// The human part of an API failure for a notice: the body's `error.message` when it has one.
export function apiErrorMessage(error: unknown): string {
  if (error instanceof ApiRequestError) {
    const message = errorMember(error.body)?.message;
    if (typeof message === 'string' && message) return message;
    if (error.body) return error.body;
    return `${error.status} from ${error.method} ${error.path}`;
  }
  if (error instanceof Error) return error.message;
  return String(error);
}

// A request that never reached the program (its port answers nothing: stopped or restarting), or
// a desktop command that could not reach its bridge. Not a fault of the request: it is read again
// once the program is back.
export function isProgramDown(error: unknown): boolean {
  if (error instanceof TypeError) return true;
  return error instanceof Error && error.name === 'IpcError' && error.message.startsWith('desktop bridge unreachable');
}

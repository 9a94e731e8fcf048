// The signed-in identity as the gateway sees it, the active organisation and the account's usage.
// Without a gateway there is nobody to ask: the card says so instead of failing to ask.
import { useQuery } from '@tanstack/react-query';
import type { ApiClient } from '../../api/client';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, Row } from '../common';
import { useObservable } from '../store';

const kInternal = '/api/v1/internal';

interface Identity {
  email?: unknown;
  name?: unknown;
  id?: unknown;
  user?: { email?: unknown; name?: unknown; id?: unknown } | null;
  org?: { id?: unknown; name?: unknown; role?: unknown } | null;
}

function text(value: unknown): string | null {
  return typeof value === 'string' && value !== '' ? value : typeof value === 'number' ? String(value) : null;
}

// Usage members as the gateway names them, numbers and texts only.
function usageRows(usage: Record<string, unknown>): [string, string][] {
  return Object.entries(usage)
    .map(([key, value]): [string, string | null] => [key.replace(/_/g, ' '), text(value)])
    .filter((row): row is [string, string] => row[1] !== null);
}

export function AccountIdentityCard() {
  const { api, shell } = useServices();
  const { healthKnown, healthError, gatewayConfigured } = useObservable(shell);
  if (healthKnown && !healthError && !gatewayConfigured) {
    return (
      <Card title="Identity and usage">
        <p className="muted account-no-gateway">
          No gateway is set up on this machine (KESTRUNE_GATEWAY_URL), so there is no identity or usage to show here.
          Everything else works on this machine.
        </p>
      </Card>
    );
  }
  return <GatewayIdentity api={api} asking={healthKnown} />;
}

function GatewayIdentity({ api, asking }: { api: ApiClient; asking: boolean }) {
  const me = useQuery({
    queryKey: ['account', 'me'],
    queryFn: () => api.request<Identity>('GET', `${kInternal}/account/me`, { expected: [401, 502, 503, 504] }),
    enabled: asking,
  });
  const usage = useQuery({
    queryKey: ['account', 'usage'],
    queryFn: () => api.request<Record<string, unknown>>('GET', `${kInternal}/account/usage`, { expected: [401, 502, 503, 504] }),
    enabled: asking,
  });
  const identity = me.data ?? {};
  const who = text(identity.email) ?? text(identity.user?.email) ?? text(identity.name) ?? text(identity.user?.name);
  const org = identity.org;
  return (
    <Card title="Identity and usage">
      {me.isPending ? <p className="muted">Asking the gateway who you are…</p> : null}
      {me.isError ? (
        <p className="inline-error" role="alert">
          Couldn't read your identity: {apiErrorMessage(me.error)}
        </p>
      ) : null}
      {me.isSuccess ? (
        <>
          <Row label="Identity">{who ?? 'Signed in'}</Row>
          <Row label="Organisation">
            {org ? `${text(org.name) ?? text(org.id) ?? 'unnamed'} (${text(org.role) ?? 'member'})` : 'No active organisation'}
          </Row>
        </>
      ) : null}
      {usage.isError ? (
        <p className="inline-error" role="alert">
          Couldn't read your usage: {apiErrorMessage(usage.error)}
        </p>
      ) : null}
      {usage.isSuccess && usage.data
        ? usageRows(usage.data).map(([label, value]) => (
            <Row key={label} label={label}>
              {value}
            </Row>
          ))
        : null}
    </Card>
  );
}

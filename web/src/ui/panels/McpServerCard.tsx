// The MCP server's card, shown on the dashboard and in the Agents panel: its supervision status as
// the program last reported it, live from the window events, the restarts of the last minute, and,
// once the server is stopped or failed, why and a way to start it again.
import { useMutation } from '@tanstack/react-query';
import { useServices } from '../../services';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, Row, StatusDot } from '../common';
import { notify } from '../notices';
import { kUnknownWhileDown, sidecarLabel, sidecarNeedsStart, sidecarTone } from '../status';
import { useObservable } from '../store';

// Starts the server again; its progress arrives as status events, which the card shows.
function RestartButton() {
  const restart = useMutation({
    mutationFn: () => invoke<null>('restart_sidecar'),
    onError: (error) => notify('error', "Couldn't start the MCP server", { description: commandErrorMessage(error) }),
  });
  return (
    <button type="button" className="button" data-sidecar-restart="" disabled={restart.isPending} onClick={() => restart.mutate()}>
      {restart.isPending ? 'Starting…' : 'Start the MCP server again'}
    </button>
  );
}

export function McpServerCard() {
  const { shell } = useServices();
  const state = useObservable(shell);
  const sidecar = state.sidecar;
  if (!state.programReachable) {
    return (
      <Card title="MCP server" className="mcp-server" aside={<StatusDot tone="idle" />}>
        <Row label="Status">
          <span data-sidecar-status="" data-status="unknown">
            {kUnknownWhileDown}
          </span>
        </Row>
      </Card>
    );
  }
  return (
    <Card title="MCP server" className="mcp-server" aside={<StatusDot tone={sidecarTone(sidecar)} />}>
      <Row label="Status">
        <span data-sidecar-status={sidecar?.status ?? ''}>{state.healthKnown || sidecar ? sidecarLabel(sidecar) : '…'}</span>
      </Row>
      {sidecar?.restart_count ? <Row label="Restarts">{sidecar.restart_count}</Row> : null}
      {sidecarNeedsStart(sidecar) ? (
        <p data-sidecar-down="">
          {sidecar?.status === 'failed'
            ? "Agents can't reach Kestrune's MCP tools until the server runs again."
            : "The server is stopped: agents can't reach Kestrune's MCP tools."}{' '}
          <RestartButton />
        </p>
      ) : (
        <p className="muted small">Agents reach Kestrune's MCP tools through this server.</p>
      )}
      {state.healthError ? (
        <details className="muted small">
          <summary>The program did not report the server's status.</summary>
          <code>{state.healthError}</code>
        </details>
      ) : null}
    </Card>
  );
}

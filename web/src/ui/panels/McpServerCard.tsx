// The MCP server's card, shown on the dashboard and in the Agents panel: its supervision status as
// the program last reported it, live from the window events, and the restarts of the last minute.
import { useServices } from '../../services';
import { Card, Row, StatusDot } from '../common';
import { kUnknownWhileDown, sidecarLabel, sidecarTone } from '../status';
import { useObservable } from '../store';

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
      <p className="muted small">Agents reach Kestrune's MCP tools through this server.</p>
      {state.healthError ? (
        <details className="muted small">
          <summary>The program did not report the server's status.</summary>
          <code>{state.healthError}</code>
        </details>
      ) : null}
    </Card>
  );
}

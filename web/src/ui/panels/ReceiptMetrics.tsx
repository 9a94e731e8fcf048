// The receipt metrics of a project: receipts built, tickets waiting for a verdict, the verdicts of
// the last 30 days as a small bar chart, the medians, the outside judgement's counts, the write
// ledger's coverage, and the interrupting decisions of the last four weeks when the program sends
// them.
import { Card, QueryState, Row } from '../common';
import { useApiRead } from '../queries';
import { barLayout, durationWords, summarizeMetrics } from '../receipt_metrics';

const kChartWidth = 240;
const kChartHeight = 80;

function BarChart({ title, values }: { title: string; values: { label: string; value: number }[] }) {
  const bars = barLayout(values, kChartWidth, kChartHeight);
  return (
    <figure className="metrics-chart">
      <svg
        role="img"
        aria-label={title}
        width={kChartWidth}
        height={kChartHeight + 16}
        viewBox={`0 0 ${kChartWidth} ${kChartHeight + 16}`}
      >
        {bars.map((bar) => (
          <g key={bar.label} data-bar={bar.label} data-value={bar.value}>
            <title>{`${bar.label}: ${bar.value}`}</title>
            <rect x={bar.x} y={bar.y} width={bar.width} height={bar.height} fill="currentColor" opacity={0.7} />
            <text x={bar.x + bar.width / 2} y={kChartHeight + 12} fontSize={10} textAnchor="middle" fill="currentColor">
              {bar.label}
            </text>
          </g>
        ))}
      </svg>
      <figcaption className="muted small">{title}</figcaption>
    </figure>
  );
}

export function ReceiptMetrics({ projectId }: { projectId: string }) {
  const metrics = useApiRead<unknown>(['receipt-metrics', projectId], `/api/v1/internal/receipts/metrics?project_id=${encodeURIComponent(projectId)}`, {
    expected: [404],
  });
  return (
    <QueryState query={metrics} what="metrics">
      {(value) => {
        const m = summarizeMetrics(value);
        return (
          <div className="receipt-metrics stack" aria-label="Receipt metrics">
            <Card title="Receipts">
              <Row label="Built">
                <span data-metric="built">{m.built}</span>
              </Row>
              <Row label="Waiting for a verdict">
                <span data-metric="awaiting">{m.awaiting}</span>
              </Row>
              <Row label="Verdicts given">
                <span data-metric="verdicts_total">
                  {m.verdictsTotal} of {m.gateThreshold}
                </span>
              </Row>
              <Row label="Median unexplained files">{m.medianUnexplained === null ? '—' : m.medianUnexplained}</Row>
              <Row label="Median time to a verdict">{durationWords(m.medianSecondsToVerdict)}</Row>
            </Card>
            <Card title="Verdicts in the last 30 days">
              <BarChart title="Verdicts in the last 30 days" values={m.verdicts30d.map((v) => ({ label: v.label, value: v.count }))} />
            </Card>
            <Card title="Weekly decisions">
              {m.weeks.length === 0 ? (
                <p className="muted small">The weekly decisions are not part of this answer.</p>
              ) : (
                <BarChart
                  title="Interrupting decisions per week"
                  values={m.weeks.map((w) => ({ label: w.week_start.slice(5, 10), value: w.interrupts }))}
                />
              )}
            </Card>
            <Card title="Outside judgement">
              <Row label="Checked">{m.zerkChecked}</Row>
              <Row label="Quiet">{m.zerkQuiet}</Row>
              {m.zerkAlerts.map((alert) => (
                <Row key={alert.kind} label={`Alerts: ${alert.kind}`}>
                  {alert.count}
                </Row>
              ))}
              <Row label="Writes with content ids (7 days)">
                {m.ledger.withOid} of {m.ledger.total}
              </Row>
            </Card>
          </div>
        );
      }}
    </QueryState>
  );
}

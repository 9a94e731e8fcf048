// The Drift panel: where the selected project's folder has drifted from its plan. The developer
// sets the baseline (the files a later check compares against), runs a check, and reads the
// stored reports newest first: findings grouped by detector with their severity and evidence, the
// plan items no machine can check, the detectors that did not run and what the check covered. A
// report is acknowledged here once read; an unacknowledged one with a high finding also shows on
// the project bar.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import './drift.css';
import { ApiRequestError, apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState } from '../common';
import {
  type BaselineAnswer,
  baselineText,
  coverageLines,
  diagnosticText,
  type DriftEntry,
  type DriftReport,
  evidenceText,
  findingsText,
  groupDriftEntries,
  kDriftAcknowledgePath,
  kDriftBaselinePath,
  kDriftCheckPath,
  kSearchLimitSource,
  noFindingsText,
  partialCheckNote,
  reportStanding,
  severityCounts,
} from '../drift';
import { driftReportsKey, useDriftReports } from '../drift_reports';
import { useSelectedProject } from '../queries';

const kNoConnection = 'project has no repo_connection';

// A refusal in the developer's words; the program's own text otherwise.
function failureText(error: unknown): string {
  if (error instanceof ApiRequestError && apiErrorMessage(error) === kNoConnection) {
    return 'This project has no repository folder connected; link one with "Link folder…" under Account → Projects first.';
  }
  return apiErrorMessage(error);
}

function when(text: string): string {
  const at = new Date(text);
  return Number.isNaN(at.getTime()) ? text : at.toLocaleString();
}

function SeverityBadge({ severity }: { severity: string }) {
  return (
    <span className={`badge drift-severity ${severity}`} data-severity={severity}>
      {severity}
    </span>
  );
}

function DriftActions({ projectId, onChecked }: { projectId: string; onChecked: (report: DriftReport) => void }) {
  const { api } = useServices();
  const client = useQueryClient();
  const refresh = () => void client.invalidateQueries({ queryKey: driftReportsKey(projectId) });
  const baseline = useMutation({
    mutationFn: () =>
      api.request<BaselineAnswer>('POST', kDriftBaselinePath, { body: { project_id: projectId }, expected: [400, 404, 500] }),
  });
  const check = useMutation({
    mutationFn: () => api.request<DriftReport>('POST', kDriftCheckPath, { body: { project_id: projectId }, expected: [400, 404, 500] }),
    onSuccess: (report) => {
      if (report) onChecked(report);
    },
    onSettled: refresh,
  });
  const busy = baseline.isPending || check.isPending;
  return (
    <div className="drift-actions stack">
      <div className="button-row">
        <button type="button" className="button secondary" disabled={busy} onClick={() => baseline.mutate()}>
          {baseline.isPending ? 'Recording…' : 'Set baseline'}
        </button>
        <button type="button" className="button" disabled={busy} onClick={() => check.mutate()}>
          {check.isPending ? 'Checking…' : 'Run check'}
        </button>
      </div>
      {baseline.isSuccess && baseline.data ? (
        <p className="small" role="status" data-field="baseline-files" data-files={baseline.data.files}>
          {baselineText(baseline.data.files)}
        </p>
      ) : null}
      {baseline.isError ? (
        <p className="inline-error" role="alert" data-field="baseline-error">
          {failureText(baseline.error)}
        </p>
      ) : null}
      {check.isSuccess && check.data ? (
        <p className="small" role="status" data-field="check-done">
          Check done: {findingsText(check.data.entries.length).toLowerCase()} at or above the project's drift threshold.
        </p>
      ) : null}
      {check.isError ? (
        <p className="inline-error" role="alert" data-field="check-error">
          {failureText(check.error)}
        </p>
      ) : null}
    </div>
  );
}

function Finding({ entry }: { entry: DriftEntry }) {
  return (
    <li className="drift-finding" data-severity={entry.severity}>
      <div className="drift-finding-head">
        <SeverityBadge severity={entry.severity} />
        <span className="drift-summary">{entry.summary}</span>
        {entry.spec_ref ? <code className="muted small drift-ref">{entry.spec_ref}</code> : null}
      </div>
      {entry.evidence.length > 0 ? (
        <ul className="drift-evidence" aria-label="Evidence">
          {entry.evidence.map((evidence, index) => (
            <li key={index} data-evidence={evidence.type}>
              <code>{evidenceText(evidence)}</code>
            </li>
          ))}
        </ul>
      ) : null}
    </li>
  );
}

function ReportDetail({ report }: { report: DriftReport }) {
  const groups = groupDriftEntries(report.entries);
  const skipped = report.coverage?.detectors_skipped ?? [];
  const partial = partialCheckNote(report);
  // The partial note is said once, above the findings, rather than among the plan's notes.
  const notes = report.diagnostics.filter((diagnostic) => diagnostic.source !== kSearchLimitSource);
  return (
    <div className="drift-report-detail stack">
      {partial ? (
        <p className="small drift-partial" role="note" data-field="partial-check">
          <strong>Partial check.</strong> {partial.message}
        </p>
      ) : null}
      {groups.length === 0 ? (
        <p className="muted small" data-field="no-findings" data-standing={reportStanding(report)}>
          {noFindingsText(report)}
        </p>
      ) : (
        groups.map((group) => (
          <section key={group.kind} className="drift-group" data-kind={group.kind} aria-label={group.label}>
            <h4>
              {group.label} <span className="muted small">({group.entries.length})</span>
            </h4>
            <ul className="drift-findings">
              {group.entries.map((entry, index) => (
                <Finding key={index} entry={entry} />
              ))}
            </ul>
          </section>
        ))
      )}
      {notes.length > 0 ? (
        <section className="drift-group drift-diagnostics" aria-label="Diagnostics">
          <h4>Not checkable by machine</h4>
          <ul>
            {notes.map((diagnostic, index) => (
              <li key={index} className="small" data-source={diagnostic.source}>
                {diagnosticText(diagnostic)}
                {diagnostic.spec_ref ? <code className="muted drift-ref"> {diagnostic.spec_ref}</code> : null}
              </li>
            ))}
          </ul>
        </section>
      ) : null}
      {report.coverage ? (
        <section className="drift-group drift-coverage" aria-label="Coverage">
          <h4>Coverage</h4>
          <p className="small muted">{coverageLines(report.coverage).join(' · ')}</p>
          {skipped.length > 0 ? (
            <ul className="drift-skipped" aria-label="Skipped detectors">
              {skipped.map((skip) => (
                <li key={skip.name} className="small" data-detector={skip.name}>
                  <strong>{skip.name.replaceAll('_', ' ')}</strong> skipped: {skip.reason}
                </li>
              ))}
            </ul>
          ) : null}
        </section>
      ) : null}
    </div>
  );
}

function AcknowledgeButton({ projectId, reportId }: { projectId: string; reportId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const acknowledge = useMutation({
    mutationFn: () => api.request('POST', kDriftAcknowledgePath, { body: { id: reportId }, expected: [404] }),
    onSuccess: () => {
      client.setQueryData<DriftReport[]>(driftReportsKey(projectId), (reports) =>
        reports?.map((report) => (report.id === reportId ? { ...report, acknowledged: true } : report)),
      );
      void client.invalidateQueries({ queryKey: driftReportsKey(projectId) });
    },
  });
  return (
    <>
      <button type="button" className="button secondary" disabled={acknowledge.isPending} onClick={() => acknowledge.mutate()}>
        Acknowledge
      </button>
      {acknowledge.isError ? (
        <span className="inline-error small" role="alert">
          {failureText(acknowledge.error)}
        </span>
      ) : null}
    </>
  );
}

function ReportItem({ projectId, report, open, onToggle }: { projectId: string; report: DriftReport; open: boolean; onToggle: () => void }) {
  const counts = severityCounts(report.entries);
  return (
    <li className="drift-report" data-report-id={report.id ?? ''} data-acknowledged={report.acknowledged ? 'true' : 'false'}>
      <div className="drift-report-head">
        <button type="button" className="link" aria-expanded={open} onClick={onToggle}>
          <time dateTime={report.generated_at}>{when(report.generated_at)}</time>
        </button>
        <span className="muted small">{findingsText(report.entries.length)}</span>
        {partialCheckNote(report) ? (
          <span className="badge drift-partial-badge" data-field="partial">
            partial
          </span>
        ) : null}
        {(['high', 'medium', 'low'] as const).map((severity) =>
          counts[severity] > 0 ? (
            <span key={severity} className={`badge drift-severity ${severity}`} data-count={severity}>
              {counts[severity]} {severity}
            </span>
          ) : null,
        )}
        <span className="bar-spacer" />
        {report.acknowledged ? (
          <span className="badge" data-field="acknowledged">
            acknowledged
          </span>
        ) : report.id ? (
          <AcknowledgeButton projectId={projectId} reportId={report.id} />
        ) : null}
      </div>
      {open ? <ReportDetail report={report} /> : null}
    </li>
  );
}

function ReportList({ projectId, opened, onOpen }: { projectId: string; opened: string | null; onOpen: (id: string | null) => void }) {
  const reports = useDriftReports(projectId);
  return (
    <QueryState query={reports} what="drift reports">
      {(list) => {
        if (!list || list.length === 0) {
          return (
            <EmptyState title="No drift check yet">
              Set a baseline, then run a check to see where the folder has moved away from the plan.
            </EmptyState>
          );
        }
        // The newest report is open until the developer picks another.
        const open = opened ?? list[0]?.id ?? null;
        return (
          <ol className="drift-reports" aria-label="Drift reports">
            {list.map((report) => (
              <ReportItem
                key={report.id ?? report.generated_at}
                projectId={projectId}
                report={report}
                open={report.id === open}
                onToggle={() => onOpen(report.id === open ? '' : report.id)}
              />
            ))}
          </ol>
        );
      }}
    </QueryState>
  );
}

// Keyed by project: another project starts with its newest report open.
function DriftBody({ projectId }: { projectId: string }) {
  const [opened, setOpened] = useState<string | null>(null);
  return (
    <div className="stack">
      <Card title="Check">
        <p className="small muted">
          The baseline records the folder's files as they are now; later checks look at the files changed since then for non-goals and the
          active phase.
        </p>
        <DriftActions projectId={projectId} onChecked={(report) => setOpened(report.id)} />
      </Card>
      <ReportList projectId={projectId} opened={opened} onOpen={setOpened} />
    </div>
  );
}

export default function DriftPanel() {
  const { id } = useSelectedProject();
  return (
    <section className="panel drift-panel" aria-label="Drift">
      <PanelHeader
        title="Drift"
        subtitle="Where the project's folder has moved away from its plan: constraints, non-goals, the active phase, decisions and the pinned tech stack."
      />
      {!id ? <NeedsProject what="drift reports" /> : <DriftBody key={id} projectId={id} />}
    </section>
  );
}

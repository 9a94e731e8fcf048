// The bar over the main area: whether the program answers at all, the selected project, whether it
// is active (being watched, or being activated right now; with "Link folder…" while it has no
// folder), what its activation reconciled, and
// whether its folder went away (asked every few seconds; "Folder missing", with "Link folder…"), drift
// reports with a high finding the developer has not acknowledged yet, a shared project's sync
// status and role, and the program's service indicators.
import { barProjectName } from '../project/bar_name';
import { watchingStoppedText } from '../project/selection';
import { projectPath } from '../project/paths';
import { useServices } from '../services';
import {
  activationChip,
  isUnreachable,
  kFolderCheckMs,
  kProgramUnreachableHint,
  kUnreachableHint,
  settledActivation,
  useActiveProject,
} from './active_project';
import { StatusDot, UnreachableBadge } from './common';
import { LinkFolderButton } from './panels/ProjectFolder';
import { unacknowledgedHigh } from './drift';
import { useDriftReports } from './drift_reports';
import { sidecarTone, sidecarLabel } from './status';
import { useApiRead } from './queries';
import { SyncBadge } from './SyncBadge';
import { useObservable } from './store';

// However crowded the bar, the project's name keeps this many characters (all of a shorter one);
// the chips' texts give way first.
const kNameCharsKept = 12;

// What the activation caught up on while the program was not watching.
function reconciledText(total: number): string {
  if (total === 0) return 'Up to date';
  return `${total} ${total === 1 ? 'change' : 'changes'} caught up`;
}

// Opens the Drift panel, where the reports are read and acknowledged.
function DriftAlert({ projectId }: { projectId: string }) {
  const services = useServices();
  const reports = useDriftReports(projectId);
  const open = unacknowledgedHigh(reports.data ?? []);
  if (open.length === 0) return null;
  const highs = open.reduce((sum, report) => sum + report.entries.filter((entry) => entry.severity === 'high').length, 0);
  return (
    <button
      type="button"
      className="chip drift-alert"
      data-drift-alert={highs}
      title={`${open.length} drift ${open.length === 1 ? 'report' : 'reports'} not acknowledged`}
      onClick={() => services.navigation.update({ panel: 'drift' })}
    >
      <StatusDot tone="bad" />
      {highs} high drift {highs === 1 ? 'finding' : 'findings'}
    </button>
  );
}

export function ProjectBar() {
  const services = useServices();
  const selection = useObservable(services.selection);
  const shell = useObservable(services.shell);
  const active = useActiveProject(settledActivation(selection), kFolderCheckMs);
  // The same read as the project's detail, so a rename there renames the bar too.
  const record = useApiRead<{ name?: unknown }>(['project', selection.id ?? ''], selection.id ? projectPath(selection.id) : null, { expected: [404] });
  const name = barProjectName(selection, record.isError ? null : record.data);
  const openProjects = () =>
    services.navigation.set({ panel: 'account-auth', tabs: { ...services.navigation.current.tabs, 'account-auth': 'projects' } });

  const reachable = shell.programReachable;
  const folderGone = isUnreachable(active.data, selection.id);
  const activation = activationChip(selection, reachable, folderGone);
  const activationTitle = !reachable
    ? kProgramUnreachableHint
    : (selection.activationError ?? (folderGone ? kUnreachableHint : undefined));

  return (
    <div className="project-bar">
      <button type="button" className="project-picker" onClick={openProjects} title="Choose a project (Ctrl P)">
        <span className="project-label">Project</span>
        <span
          className={name.pending ? 'project-name muted' : 'project-name'}
          data-project-id={selection.id ?? undefined}
          aria-busy={name.pending || undefined}
          style={{ minWidth: `${Math.min([...name.text].length, kNameCharsKept)}ch` }}
        >
          {name.text}
        </span>
        <span className="chevron" aria-hidden="true">
          ▾
        </span>
      </button>
      {activation ? (
        <span className="chip" data-activation={activation.text} title={activationTitle} role={reachable ? undefined : 'status'}>
          <StatusDot tone={activation.tone} />
          {activation.text}
        </span>
      ) : null}
      {selection.stopped && !selection.id ? (
        <button type="button" className="chip watching-stopped" title={watchingStoppedText(selection.stopped)} onClick={openProjects}>
          <StatusDot tone="warn" />
          <span className="chip-text">Watching stopped</span>
        </button>
      ) : null}
      {(selection.noFolder || folderGone) && selection.id && reachable ? <LinkFolderButton projectId={selection.id} /> : null}
      {shell.reconciled && selection.id && !selection.activating && !selection.noFolder && !folderGone && reachable ? (
        <span className="chip reconciled" title={`${reconciledText(shell.reconciled.total)}: reconciled from ${shell.reconciled.source}`}>
          <span className="chip-text">{reconciledText(shell.reconciled.total)}</span>
        </span>
      ) : null}
      {folderGone ? <UnreachableBadge /> : null}
      {selection.id && reachable ? <SyncBadge projectId={selection.id} /> : null}
      {selection.id ? <DriftAlert projectId={selection.id} /> : null}
      {selection.activationError && selection.id && reachable ? (
        <span className="activation-error" role="status">
          {selection.activationError}
          <button type="button" className="link" onClick={() => void services.selection.activate(selection.id!, true)}>
            Retry
          </button>
        </span>
      ) : null}
      <div className="bar-spacer" />
      <span className="chip" title={shell.healthError ?? undefined}>
        <StatusDot tone={shell.gatewayConfigured ? 'ok' : 'idle'} />
        {shell.gatewayConfigured ? 'Gateway' : 'Offline'}
      </span>
      {reachable ? (
        <span className="chip" title={shell.healthError ?? `MCP server: ${sidecarLabel(shell.sidecar)}`}>
          <StatusDot tone={sidecarTone(shell.sidecar)} />
          {/* A failure's reason can be long: the bar shows its start, the title all of it. */}
          <span className="chip-text">MCP {sidecarLabel(shell.sidecar)}</span>
        </span>
      ) : null}
    </div>
  );
}

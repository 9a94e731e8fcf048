// Decisions recorded for the selected project, the project vocabulary, and the diagnostic log export.
import { useMutation } from '@tanstack/react-query';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, NeedsProject, PanelHeader, Tabs, usePanelTab } from '../common';
import { notify } from '../notices';
import { useSelectedProject } from '../queries';
import Decisions from './Decisions';
import Vocabulary from './Vocabulary';

function Diagnostics() {
  const exportLogs = useMutation({
    mutationFn: () => invoke<string | null>('export_diagnostic_logs'),
    onSuccess: (path) => {
      if (path) notify('success', 'Diagnostic logs saved', { description: path });
    },
    onError: (error) => notify('error', "Couldn't export the logs", { description: commandErrorMessage(error) }),
  });
  return (
    <Card title="Diagnostic logs">
      <p>
        Kestrune keeps a log file per day for 30 days in <code>kestrune/logs</code> under your local state folder:{' '}
        <code>$XDG_STATE_HOME/kestrune/logs</code>, which is <code>~/.local/state/kestrune/logs</code> unless{' '}
        <code>XDG_STATE_HOME</code> is set. Export them as one zip to attach to a bug report.
      </p>
      <button type="button" className="button" disabled={exportLogs.isPending} onClick={() => exportLogs.mutate()}>
        {exportLogs.isPending ? 'Exporting…' : 'Export logs…'}
      </button>
    </Card>
  );
}

export default function Logs() {
  const { id } = useSelectedProject();
  const [tab, setTab] = usePanelTab('logs', 'decisions');
  return (
    <div className="panel">
      <PanelHeader title="Decisions" subtitle="Why the project is the way it is, the words it uses, and the program's own logs." />
      <Tabs
        tabs={[
          { id: 'decisions', label: 'Decisions', hint: 'Ctrl 5' },
          { id: 'vocabulary', label: 'Vocabulary' },
          { id: 'diagnostics', label: 'Diagnostics' },
        ]}
        active={tab}
        onSelect={setTab}
      />
      {tab === 'diagnostics' ? (
        <Diagnostics />
      ) : tab === 'vocabulary' ? (
        <Vocabulary projectId={id ?? null} />
      ) : id ? (
        <Decisions projectId={id} />
      ) : (
        <NeedsProject what="decisions" />
      )}
    </div>
  );
}

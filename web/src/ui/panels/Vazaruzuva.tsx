// The assistant's first step: choosing a folder and scanning its code base, which it then uses as
// context for planning.
import { useMutation } from '@tanstack/react-query';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, EmptyState, PanelHeader, Row } from '../common';

interface Scan {
  path?: string;
  category?: string;
  chars?: number;
  truncated?: boolean;
  redactions?: unknown;
  omitted_for_size?: unknown;
}

export function Vazaruzuva() {
  const scan = useMutation({
    mutationFn: async () => {
      const path = await invoke<string | null>('select_project_directory');
      if (path === null) return null;
      return invoke<Scan>('vazaruzuva_scan_codebase', { path });
    },
  });
  return (
    <div className="panel">
      <PanelHeader
        title="Vazaruzuva"
        subtitle="The planning assistant (Ctrl V)."
        actions={
          <button type="button" className="button" disabled={scan.isPending} onClick={() => scan.mutate()}>
            {scan.isPending ? 'Scanning…' : 'Scan a folder'}
          </button>
        }
      />
      {scan.isError ? (
        <div className="inline-error" role="alert">
          <strong>The scan didn't run.</strong> <span>{commandErrorMessage(scan.error)}</span>
        </div>
      ) : null}
      {scan.data ? (
        <Card title="Scan">
          <Row label="Folder"><code>{scan.data.path}</code></Row>
          <Row label="Kind">{scan.data.category ?? '—'}</Row>
          <Row label="Size read">
              {scan.data.chars ?? 0} characters{scan.data.truncated ? ' (cut short)' : ''}
            </Row>
        </Card>
      ) : (
        <EmptyState title="Start from your code">
          Scan a project folder and Vazaruzuva reads its layout and key files (secrets redacted) to help draft the spec and the
          first phases.
        </EmptyState>
      )}
    </div>
  );
}

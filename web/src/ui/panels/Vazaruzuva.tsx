// The assistant: scanning a code base into the bounded, scrubbed picture it plans from, planning
// phases from a description, and the coding-helper conversation.
import { useMutation } from '@tanstack/react-query';
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { Card, EmptyState, PanelHeader, Row } from '../common';
import { CodingHelper } from './CodingHelper';
import { PlanFromDescription } from './PlanFromDescription';

// What `vazaruzuva_scan_codebase` answers.
interface ShapedScan {
  directory_tree: string;
  selected_file_contents: Record<string, string>;
  imported_context: string;
  manifest: { path: string; category: string; chars: number; truncated: boolean }[];
  redactions: Record<string, number>;
  omitted_for_size: number;
}

function ScanSummary({ folder, scan }: { folder: string; scan: ShapedScan }) {
  const redacted = Object.values(scan.redactions).reduce((sum, count) => sum + count, 0);
  const cut = scan.manifest.filter((entry) => entry.truncated).length;
  return (
    <Card title="Scan">
      <Row label="Folder">
        <code>{folder}</code>
      </Row>
      <Row label="Files read">
        {scan.manifest.length}
        {cut > 0 ? ` (${cut} cut short)` : ''}
      </Row>
      <Row label="Left out for size">{scan.omitted_for_size}</Row>
      <Row label="Secrets redacted">{redacted}</Row>
      <ul className="scan-manifest" aria-label="Files read">
        {scan.manifest.map((entry) => (
          <li key={`${entry.category}:${entry.path}`}>
            <code>{entry.path}</code> <span className="muted">{entry.category}</span>
          </li>
        ))}
      </ul>
    </Card>
  );
}

export function Vazaruzuva() {
  const scan = useMutation({
    mutationFn: async () => {
      const path = await invoke<string | null>('select_project_directory');
      if (path === null) return null;
      return { folder: path, scan: await invoke<ShapedScan>('vazaruzuva_scan_codebase', { path }) };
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
        <ScanSummary folder={scan.data.folder} scan={scan.data.scan} />
      ) : (
        <EmptyState title="Start from your code">
          Scan a project folder and Vazaruzuva reads its layout and key files (secrets redacted) to help draft the spec and the
          first phases.
        </EmptyState>
      )}
      <PlanFromDescription />
      <CodingHelper />
    </div>
  );
}

// Applying the reviewed scan: the accepted and edited items become the project's context. The
// answer's counts stay on the card, with what it set and copied into the project and the items
// whose content was withheld and why.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useServices } from '../../services';
import { Card } from '../common';
import { type ApplyResult, applicableCount, applyCounts, applySettings, kApplyPath, unlistedSkips } from '../import_results';
import type { ImportItem } from '../project_import';
import { failureText, Refusal } from './import_shared';

function ApplyAnswer({ result }: { result: ApplyResult }) {
  const more = unlistedSkips(result);
  return (
    <div className="import-apply-result" role="status">
      <dl className="import-counts">
        {applyCounts(result).map((line) => (
          <div key={line.field} data-field={line.field}>
            <dt>{line.label}</dt>
            <dd>{line.count.toLocaleString('en-US')}</dd>
          </div>
        ))}
      </dl>
      <ul className="import-settings">
        {applySettings(result).map((line) => (
          <li key={line}>{line}</li>
        ))}
      </ul>
      {result.skipped_reasons.length > 0 || more > 0 ? (
        <div className="import-skipped">
          <p className="small">Content withheld from agents (the nodes hold a placeholder):</p>
          <ul className="import-skipped-reasons">
            {result.skipped_reasons.map((reason, index) => (
              <li key={index}>{reason}</li>
            ))}
          </ul>
          {more > 0 ? <p className="small muted">and {more.toLocaleString('en-US')} more</p> : null}
        </div>
      ) : null}
    </div>
  );
}

export function ApplyCard({ projectId, scanId, items }: { projectId: string; scanId: string; items: readonly ImportItem[] }) {
  const { api } = useServices();
  const client = useQueryClient();
  const ready = applicableCount(items);
  const apply = useMutation({
    mutationFn: async () =>
      (await api.requestWithCapability<ApplyResult>('POST', kApplyPath, {
        body: { scan_id: scanId, project_id: projectId },
        expected: [400, 403, 404, 409, 500],
      })) ?? null,
    // The apply writes nodes, mappings, edges, decisions and project fields: every view may be stale.
    onSuccess: () => void client.invalidateQueries(),
  });
  return (
    <Card
      title="Apply"
      className="import-apply"
      aside={
        <button type="button" className="button" disabled={apply.isPending || ready === 0} onClick={() => apply.mutate()}>
          Apply
        </button>
      }
    >
      <p className="small muted">
        {ready === 0
          ? 'Accept or edit items to apply them.'
          : `${ready === 1 ? '1 accepted or edited item becomes' : `${ready} accepted or edited items become`} the project's context.`}
      </p>
      {apply.isPending ? (
        <p className="import-progress" role="status" aria-busy="true">
          <span className="import-spinner" aria-hidden="true" /> Applying…
        </p>
      ) : null}
      {apply.isSuccess && apply.data ? <ApplyAnswer result={apply.data} /> : null}
      <Refusal error={apply.isError ? failureText(apply.error) : null} />
    </Card>
  );
}

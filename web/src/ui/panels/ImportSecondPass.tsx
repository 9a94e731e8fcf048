// The second pass over the chosen gaps: each gap's price and the total before anything is sent,
// then the run, which asks the maker's gateway and adds its answers to the review as new items.
import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useServices } from '../../services';
import {
  estimatePath,
  type GapEstimate,
  isOffline,
  kPass2Path,
  type Pass2Estimate,
  type Pass2RunResult,
  pass2Summary,
  runEstimate,
  tokensText,
  usdText,
} from '../import_results';
import type { ImportGap } from '../project_import';
import { estimateKey, failureText, gapsKey, itemsKey, Refusal } from './import_shared';

export function useGapEstimate(scanId: string) {
  const { api } = useServices();
  return useQuery({
    queryKey: estimateKey(scanId),
    queryFn: async () => (await api.request<Pass2Estimate>('GET', estimatePath(scanId))) ?? null,
  });
}

export function GapPrice({ estimate }: { estimate: GapEstimate | undefined }) {
  if (!estimate) return null;
  return (
    <span className="chip import-gap-price" data-field="gap-estimate">
      {tokensText(estimate.tokens)} · {usdText(estimate.estimated_cost_usd)}
    </span>
  );
}

function EstimateLine({ gaps, estimate }: { gaps: readonly ImportGap[]; estimate: ReturnType<typeof useGapEstimate> }) {
  if (estimate.isPending) return <p className="small muted">Pricing the gaps…</p>;
  if (estimate.isError) {
    return (
      <p className="small muted" data-field="estimate-total">
        No estimate: {failureText(estimate.error)}
      </p>
    );
  }
  if (!estimate.data) return null;
  const next = runEstimate(gaps, estimate.data);
  return (
    <div className="import-estimate">
      <p className="small" data-field="estimate-total">
        All gaps: {tokensText(estimate.data.total_tokens)} · {usdText(estimate.data.estimated_cost_usd)}
      </p>
      <p className="small" data-field="estimate-run">
        {next.gaps === 0
          ? 'No chosen gap is left to analyse.'
          : `This run: ${next.gaps === 1 ? '1 gap' : `${next.gaps} gaps`} · ${tokensText(next.tokens)} · ${usdText(next.cost)} (estimate)`}
      </p>
    </div>
  );
}

export function SecondPass({
  projectId,
  scanId,
  gaps,
  estimate,
}: {
  projectId: string;
  scanId: string;
  gaps: readonly ImportGap[];
  estimate: ReturnType<typeof useGapEstimate>;
}) {
  const { api } = useServices();
  const client = useQueryClient();
  const run = useMutation({
    mutationFn: async () =>
      (await api.requestWithCapability<Pass2RunResult>('POST', kPass2Path, {
        body: { project_id: projectId, scan_id: scanId },
        expected: [400, 403, 404, 409, 500, 502, 503, 504],
      })) ?? null,
    // A failed run keeps what the gaps before it committed, so the lists are read again either way.
    onSettled: () => {
      void client.invalidateQueries({ queryKey: gapsKey(scanId) });
      void client.invalidateQueries({ queryKey: itemsKey(scanId) });
    },
  });
  const offline = run.isError && isOffline(run.error);
  return (
    <section className="import-second-pass" aria-label="Second pass">
      <h3>Second pass</h3>
      <p className="small muted">Kestrune's gateway reads the suggested sources of the chosen gaps (secrets redacted) and adds what it finds to the items to review.</p>
      <EstimateLine gaps={gaps} estimate={estimate} />
      <div className="button-row">
        <button type="button" className="button" disabled={run.isPending} onClick={() => run.mutate()}>
          Run second pass
        </button>
        {offline ? (
          <span className="badge import-offline" data-field="pass2-offline">
            offline
          </span>
        ) : null}
      </div>
      {run.isPending ? (
        <p className="import-progress" role="status" aria-busy="true">
          <span className="import-spinner" aria-hidden="true" /> Analysing the chosen gaps…
        </p>
      ) : null}
      {run.isSuccess && run.data ? (
        <p className="small import-pass2-result" role="status" data-items={run.data.items_created} data-skipped={run.data.skipped}>
          {pass2Summary(run.data)}
        </p>
      ) : null}
      {offline ? (
        <p className="small muted import-offline-note" role="status">
          The second pass is offline: no gateway is configured for this program.
        </p>
      ) : (
        <Refusal error={run.isError ? failureText(run.error) : null} />
      )}
    </section>
  );
}

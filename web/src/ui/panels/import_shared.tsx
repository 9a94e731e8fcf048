// What the Import panel's parts share: the cache keys of the scan's reads and how a refusal is
// worded and shown where it was asked for.
import { ApiRequestError, apiErrorMessage } from '../../api/errors';
import { commandErrorMessage } from '../../transport/invoke';

export const connectionKey = (projectId: string) => ['repoConnection', projectId] as const;
export const itemsKey = (scanId: string) => ['importItems', scanId] as const;
export const gapsKey = (scanId: string) => ['importGaps', scanId] as const;
export const estimateKey = (scanId: string) => ['importEstimate', scanId] as const;

// The program's own words, whether the local API or a desktop command refused.
export function failureText(error: unknown): string {
  return error instanceof ApiRequestError ? apiErrorMessage(error) : commandErrorMessage(error);
}

export function Refusal({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <p className="inline-error import-refusal" role="alert">
      {error}
    </p>
  );
}

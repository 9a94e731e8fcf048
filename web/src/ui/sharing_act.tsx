// One road for the page's sharing and organisation changes: each is the developer's decision, so it
// goes with the page's UI capability (and the signed-in bearer the client adds), reads again what
// it changed, and keeps its refusal in words beside the control that asked.
import { useMutation, useQueryClient, type QueryKey, type UseQueryResult } from '@tanstack/react-query';
import { type ReactNode, useState } from 'react';
import { ApiRequestError } from '../api/errors';
import { useServices } from '../services';
import { LoadError, QueryState } from './common';
import { kRefusalStatuses, refusalText } from './org_sharing';

export interface SharingCall {
  method: string;
  path: string;
  body?: unknown;
}

export function useSharingAct<T = unknown>(
  stale: readonly QueryKey[],
  onDone?: (answer: T | undefined, call: SharingCall) => void,
  words: (error: unknown) => string = refusalText,
) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const act = useMutation({
    mutationFn: (call: SharingCall) => api.requestWithCapability<T>(call.method, call.path, { body: call.body, expected: kRefusalStatuses }),
    onMutate: () => setRefusal(null),
    onSuccess: (answer, call) => {
      for (const key of stale) void client.invalidateQueries({ queryKey: key });
      onDone?.(answer, call);
    },
    onError: (error) => setRefusal(words(error)),
  });
  return { act, refusal, setRefusal };
}

export function Refusal({ text }: { text: string | null }) {
  if (!text) return null;
  return (
    <p className="inline-error sharing-refusal" role="alert">
      {text}
    </p>
  );
}

// A read of the organisation or of a share: its refusals worded as the actions' are, the rest as
// every other read.
export function SharingRead<T>({
  query,
  what,
  children,
}: {
  query: UseQueryResult<T | undefined>;
  what: string;
  children: (value: T) => ReactNode;
}) {
  if (query.isError && query.error instanceof ApiRequestError) {
    return (
      <LoadError
        what={what}
        reason={refusalText(query.error)}
        onRetry={() => void query.refetch()}
        className="inline-error sharing-refusal"
      />
    );
  }
  return (
    <QueryState query={query} what={what}>
      {(value) => (value === undefined ? null : children(value as T))}
    </QueryState>
  );
}

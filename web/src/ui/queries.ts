// Reads of the local API as cached queries.
import { useQuery, type UseQueryResult } from '@tanstack/react-query';
import { useServices } from '../services';
import { useObservable } from './store';

// `capability`: the route answers only the page's UI capability (see ApiClient.requestWithCapability).
// `fresh`: read again whenever the view opens, for a list another view may have cached before what
// the view is about existed.
export function useApiRead<T>(
  key: readonly unknown[],
  path: string | null,
  options: { expected?: number[]; refetchInterval?: number; capability?: boolean; fresh?: boolean } = {},
): UseQueryResult<T | undefined> {
  const { api } = useServices();
  return useQuery({
    queryKey: [...key],
    enabled: path !== null,
    refetchInterval: options.refetchInterval,
    ...(options.fresh ? { refetchOnMount: 'always' as const } : {}),
    queryFn: () => {
      const request = { expected: options.expected ?? [] };
      return options.capability ? api.requestWithCapability<T>('GET', path!, request) : api.request<T>('GET', path!, request);
    },
  });
}

export function useApiList<T>(key: readonly unknown[], path: string | null, refetchInterval?: number): UseQueryResult<T[]> {
  const { api } = useServices();
  return useQuery({
    queryKey: [...key],
    refetchInterval,
    enabled: path !== null,
    queryFn: () => api.readAllPages<T>(path!),
  });
}

export function useSelectedProject() {
  const { selection } = useServices();
  return useObservable(selection);
}

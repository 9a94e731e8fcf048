// The page's long-lived parts, made once at start and shared by every view through React context.
import { QueryClient } from '@tanstack/react-query';
import { createContext, useContext } from 'react';
import { ApiClient } from './api/client';
import { kSignedOutKey, Session } from './api/session';
import { CrashClient } from './crash/client';
import { RefreshBatcher } from './live/batcher';
import { log } from './log/log';
import { ProjectSelection } from './project/selection';
import { invoke, watchAnswer } from './transport/invoke';
import type { PanelId } from './ui/shortcuts';
import type { PagesKept } from './ui/start_progress';
import { Store } from './ui/store';

export const kFreshForMs = 30_000;

export interface BootAlert {
  database: string;
  error: string;
  backup_path: string | null;
}

export interface SidecarStatus {
  status?: string;
  message?: string;
  restart_count?: number;
  will_restart?: boolean;
}

// One hook command of this program whose program is gone (activation's `hook-stale-paths`).
export interface StaleHook {
  agent_id: string;
  config_file: string;
  stale_command: string;
}

// What the last activation reconciled (`changes-reconciled`).
export interface Reconciled {
  source: string;
  total: number;
}

export interface ShellState {
  alerts: BootAlert[];
  // Databases left with their old pages: their disk had no room to convert them.
  pagesKept: PagesKept[];
  // False while the program's event stream is broken: the program stopped or is restarting.
  programReachable: boolean;
  healthKnown: boolean;
  healthError: string | null;
  gatewayConfigured: boolean;
  clerkConfigured: boolean;
  // The program said the session ended (`auth-session-expired`); cleared by the next sign-in.
  sessionExpired: boolean;
  sidecar: SidecarStatus | null;
  staleHooks: StaleHook[];
  reconciled: Reconciled | null;
  updateOffer: unknown;
  presence: Record<string, unknown[]>;
}

export interface Navigation {
  panel: PanelId;
  tabs: Partial<Record<PanelId, string>>;
}

export interface Services {
  queryClient: QueryClient;
  api: ApiClient;
  session: Session;
  selection: ProjectSelection;
  crash: CrashClient;
  batcher: RefreshBatcher;
  shell: Store<ShellState>;
  navigation: Store<Navigation>;
}

const localStore = () => {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
};

export function createServices(crash: CrashClient): Services {
  const queryClient = new QueryClient({
    defaultOptions: {
      queries: {
        staleTime: kFreshForMs,
        retry: 1,
        refetchOnWindowFocus: false,
      },
    },
  });
  const navigation = new Store<Navigation>({ panel: 'dashboard', tabs: {} });
  const batcher = new RefreshBatcher((keys) => {
    for (const queryKey of keys) void queryClient.invalidateQueries({ queryKey: [...queryKey] });
  });
  let session: Session;
  const api = new ApiClient({
    invoke,
    fetch: (url, init) => watchAnswer(fetch(url, init)),
    log,
    now: () => performance.now(),
    sessionToken: () => session?.bearer() ?? null,
    onSessionEnded: () => session?.ended(),
    onCall: ({ method, path, status, durationMs }) =>
      crash.addBreadcrumb({ category: 'fetch', data: { method, url: path, status_code: status, duration_ms: durationMs } }),
  });
  const selection = new ProjectSelection({
    storage: localStore,
    invoke,
    log,
    onChanged: () => {
      batcher.discard();
      // What the last activation caught up on was another project's.
      shell.update({ reconciled: null });
      const tabs = { ...navigation.current.tabs, dashboard: 'overview' };
      navigation.update({ tabs });
    },
  });
  session = new Session({
    invoke,
    api: () => api,
    log,
    sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
    onSignedOut: () => {
      // Told to the other tabs first, so that each says, as this one does, what the sign-out stopped watching.
      try {
        localStore()?.setItem(kSignedOutKey, String(Date.now()));
      } catch {
        // Without storage the other tabs learn of it at their next call.
      }
      const { id } = selection.current;
      const record = id ? queryClient.getQueryData<{ name?: unknown }>(['project', id]) : undefined;
      queryClient.clear();
      void selection.clear('signed-out', typeof record?.name === 'string' && record.name !== '' ? record.name : undefined);
    },
  });
  const shell = new Store<ShellState>({
    alerts: [],
    pagesKept: [],
    programReachable: true,
    healthKnown: false,
    healthError: null,
    gatewayConfigured: false,
    clerkConfigured: false,
    sessionExpired: false,
    sidecar: null,
    staleHooks: [],
    reconciled: null,
    updateOffer: null,
    presence: {},
  });
  return { queryClient, api, session, selection, crash, batcher, shell, navigation };
}

export const ServicesContext = createContext<Services | null>(null);

export function useServices(): Services {
  const services = useContext(ServicesContext);
  if (!services) throw new Error('useServices outside the application');
  return services;
}

// The page's reactions to the program's window events: refreshing what changed, the MCP server
// and sync indicators, session ends, and notices. Subscribed once the application has rendered.
import { log } from '../log/log';
import type { Services } from '../services';
import { listen, type Unlisten } from '../transport/invoke';
import { notify } from '../ui/notices';
import { isCancelledSignIn, signInErrorWords } from '../ui/sign_in';
import { kSnapshotEntity, snapshotsKey } from '../ui/version_history';
import {
  entitiesChangedRefresh,
  projectSettingsKey,
  syncAppliedRefresh,
  syncConflictsKey,
  syncStatusKey,
} from './families';

type Payload = Record<string, unknown> | null;

const text = (value: unknown) => (typeof value === 'string' ? value : '');
const kinds = (payload: Payload) => (Array.isArray(payload?.entities) ? (payload.entities as unknown[]).map(text) : []);

export function subscribeWindowEvents(services: Services): Unlisten {
  const { batcher, selection, shell, session } = services;
  const refreshNow = (...keys: (readonly unknown[])[]) => batcher.request(keys, false);

  const handlers: Record<string, (payload: Payload) => void> = {
    'entities-changed': (payload) => {
      // A snapshot holds every project: its notice names none, and the History follows it whichever is selected.
      if (kinds(payload).includes(kSnapshotEntity)) refreshNow(snapshotsKey);
      const projectId = text(payload?.project_id);
      if (!projectId || projectId !== selection.current.id) return;
      for (const kind of kinds(payload)) batcher.request(entitiesChangedRefresh(kind, projectId));
    },
    'sync-applied': (payload) => {
      const projectId = text(payload?.project_id);
      for (const kind of kinds(payload)) {
        const refresh = syncAppliedRefresh(kind, projectId);
        if (refresh) batcher.request(refresh.keys, refresh.batched);
      }
      refreshNow(syncConflictsKey(projectId), syncStatusKey(projectId));
    },
    'sync-capability-changed': (payload) => {
      refreshNow(projectSettingsKey(text(payload?.project_id)));
      notify('info', `Your access level on this project is now ${text(payload?.capability)}`);
    },
    'sync-status-changed': (payload) => {
      const projectId = text(payload?.project_id);
      const status = text(payload?.status);
      refreshNow(syncStatusKey(projectId));
      if (status !== 'connected') shell.update({ presence: { ...shell.current.presence, [projectId]: [] } });
      if (status === 'revoked') refreshNow(['org-projects']);
    },
    'sync-presence': (payload) => {
      const users = Array.isArray(payload?.users) ? (payload.users as unknown[]) : [];
      shell.update({ presence: { ...shell.current.presence, [text(payload?.project_id)]: users } });
    },
    'sync-room-reset': (payload) => {
      refreshNow(syncStatusKey(text(payload?.project_id)));
      notify('info', 'The team room was reset — re-syncing your copy');
    },
    'auth-session-expired': () => {
      log('warn', 'ui::auth', 'Session expired, logging out');
      shell.update({ sessionExpired: true });
      void session.signOut();
    },
    'clerk-auth-success': () => {
      shell.update({ sessionExpired: false });
      void session.restore();
    },
    'clerk-auth-error': (payload) => {
      const error = (typeof payload === 'string' ? payload : JSON.stringify(payload)).slice(0, 200);
      log('error', 'ui::auth', 'Clerk auth error', { error });
      const words = signInErrorWords(error);
      if (isCancelledSignIn(words)) notify('info', 'Sign-in cancelled', { description: words });
      else notify('error', 'Sign-in failed', { description: words.replace(/^Sign-in failed: /, '') });
    },
    'sidecar-status-changed': (payload) => {
      shell.update({
        sidecar: {
          status: text(payload?.status),
          message: text(payload?.message),
          restart_count: typeof payload?.restart_count === 'number' ? payload.restart_count : 0,
          will_restart: payload?.will_restart === true,
        },
      });
    },
    'hook-stale-paths': (payload) => {
      const reports = Array.isArray(payload) ? (payload as Payload[]) : [];
      const staleHooks = reports
        .map((r) => ({ agent_id: text(r?.agent_id), config_file: text(r?.config_file), stale_command: text(r?.stale_command) }))
        .filter((hook) => hook.agent_id !== '');
      shell.update({ staleHooks });
    },
    'changes-reconciled': (payload) => {
      const counts = payload?.counts as Payload;
      const total = typeof counts?.total === 'number' ? counts.total : 0;
      shell.update({ reconciled: { source: text(payload?.source), total } });
      if (total > 0) notify('info', `${total}${total === 1 ? ' change' : ' changes'} reconciled since last open.`);
    },
    'updater:available': (payload) => {
      shell.update({ updateOffer: payload });
    },
  };

  const unlisteners = Object.entries(handlers).map(([event, handler]) =>
    listen<Payload>(event, (payload) => {
      try {
        handler(payload);
      } catch (error) {
        log('error', 'ui::app', 'window event handler failed', { event, error: String(error) });
      }
    }),
  );
  return () => unlisteners.forEach((unlisten) => unlisten());
}

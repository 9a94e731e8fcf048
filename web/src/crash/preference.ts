// Keeping the page's crash client in line with the program's preference: at start from the
// remembered flag, after boot from the program's answer, and when the user flips the switch.
import { errorText } from '../transport/invoke';
import type { CrashClient } from './client';
import { readCrashFlag, type Storage } from './client';

export type Notify = (kind: 'error' | 'info', title: string) => void;
export type Log = (level: 'error' | 'warn', target: string, message: string, fields?: Record<string, unknown>) => void;

export async function startFromRememberedFlag(client: CrashClient, storage: Storage | null): Promise<void> {
  if (readCrashFlag(storage)) await client.start();
}

// A failed command changes nothing: the client keeps what the remembered flag decided.
export async function alignWithPreference(
  client: CrashClient,
  storage: Storage | null,
  invoke: (command: string) => Promise<unknown>,
): Promise<void> {
  let enabled: unknown;
  try {
    enabled = await invoke('get_crash_reporting');
  } catch {
    return;
  }
  if (typeof enabled !== 'boolean') return;
  if (enabled !== readCrashFlag(storage)) {
    if (enabled) await client.start();
    else client.stop();
    return;
  }
  client.remember(enabled);
  if (enabled && !client.active) await client.start();
  else await client.refreshUser();
}

// The account setting's switch; returns the state the switch should show afterwards.
export async function changePreference(
  client: CrashClient,
  invoke: (command: string, args: Record<string, unknown>) => Promise<unknown>,
  wanted: boolean,
  notify: Notify,
  log: Log,
): Promise<boolean> {
  try {
    await invoke('set_crash_reporting', { enabled: wanted });
  } catch (error) {
    if (wanted) {
      notify('error', "Couldn't update crash reporting");
      return false;
    }
    log('error', 'ui::crash-reporting', 'crash reporting opt-out not saved', { error: errorText(error) });
    client.stop();
    notify('error', "Crash reporting is off for this session, but the setting couldn't be saved.");
    return false;
  }
  try {
    if (wanted) await client.start();
    else client.stop();
    return wanted;
  } catch (error) {
    log('error', 'ui::crash-reporting', 'applyCrashReporting failed', { error: errorText(error) });
    notify('error', "Couldn't apply crash reporting");
    return !wanted;
  }
}

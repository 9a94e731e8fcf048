// What the page does when the program stops answering and when it answers again. While it is down
// the page says so (nothing is watched then, whatever the last activation said). When it is back
// (restarted, it has forgotten its active project and made a new UI capability) the page waits for
// its boot, activates the selected project again at once, and reads everything afresh.
import { log } from '../log/log';
import type { Services } from '../services';
import { errorText, invoke, onConnection, type Unlisten } from '../transport/invoke';

export function followProgramConnection(services: Services, reloadHealth: () => Promise<void>): Unlisten {
  return onConnection((up) => {
    services.shell.update({ programReachable: up });
    if (!up) {
      log('warn', 'ui::app', 'the program stopped answering; reconnecting');
      return;
    }
    void (async () => {
      try {
        await invoke('wait_for_boot');
      } catch (error) {
        log('warn', 'ui::app', 'the program answers again but did not finish its boot', { error: errorText(error) });
        return;
      }
      log('info', 'ui::app', 'the program answers again; activating the selected project again', {
        project_id: services.selection.current.id,
      });
      services.api.capability.forget();
      await services.selection.reactivate();
      void reloadHealth();
      void services.queryClient.invalidateQueries();
    })();
  });
}

// The program's file dialogs when it runs without a window of its own (the headless shell): the
// page is then the only screen it has, so the dialog is drawn here and answered through the
// bridge. A dialog answered or given up elsewhere is closed here too.
import { useEffect, useState } from 'react';
import { log } from '../log/log';
import { errorText, invoke, listen } from '../transport/invoke';

interface SaveDialog {
  id: number;
  file_name: string;
  folder: string;
  filters: { name: string; extensions: string[] }[];
}

function asDialog(payload: unknown): SaveDialog | null {
  const value = payload as Partial<SaveDialog> | null;
  if (!value || typeof value.id !== 'number' || typeof value.file_name !== 'string') return null;
  return {
    id: value.id,
    file_name: value.file_name,
    folder: typeof value.folder === 'string' ? value.folder : '',
    filters: Array.isArray(value.filters) ? value.filters : [],
  };
}

function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

function SavePrompt({ dialog, onDone }: { dialog: SaveDialog; onDone: () => void }) {
  const [path, setPath] = useState(joinPath(dialog.folder, dialog.file_name));
  const [busy, setBusy] = useState(false);
  const kind = dialog.filters[0]?.name ?? 'file';
  const answer = async (body: Record<string, unknown>) => {
    setBusy(true);
    try {
      await invoke('__shell/dialog', { id: dialog.id, ...body });
    } catch (error) {
      // Answered or timed out meanwhile: the dialog is gone either way.
      log('warn', 'ui::dialog', 'dialog answer refused', { error: errorText(error) });
    }
    onDone();
  };
  return (
    <div className="dialog-backdrop">
      <form
        className="dialog card"
        role="dialog"
        aria-modal="true"
        aria-label={`Save ${kind}`}
        onSubmit={(event) => {
          event.preventDefault();
          if (path.trim()) void answer({ path: path.trim() });
        }}
      >
        <h2>Save {kind}</h2>
        <label className="small muted" htmlFor={`dialog-path-${dialog.id}`}>
          Full path of the file on this computer
        </label>
        <input
          id={`dialog-path-${dialog.id}`}
          className="input"
          aria-label="Save as"
          value={path}
          autoFocus
          onChange={(event) => setPath(event.target.value)}
        />
        <div className="button-row">
          <button type="submit" className="button" disabled={busy || !path.trim()}>
            Save
          </button>
          <button type="button" className="button secondary" disabled={busy} onClick={() => void answer({ cancel: true })}>
            Cancel
          </button>
        </div>
      </form>
    </div>
  );
}

export function ShellDialogs() {
  const [dialogs, setDialogs] = useState<SaveDialog[]>([]);
  useEffect(() => {
    const remove = (id: number) => setDialogs((open) => open.filter((d) => d.id !== id));
    const stopOpened = listen('headless-dialog-opened', (payload) => {
      const dialog = asDialog(payload);
      if (dialog) setDialogs((open) => [...open.filter((d) => d.id !== dialog.id), dialog]);
    });
    const stopClosed = listen('headless-dialog-closed', (payload) => {
      const id = (payload as { id?: unknown } | null)?.id;
      if (typeof id === 'number') remove(id);
    });
    return () => {
      stopOpened();
      stopClosed();
    };
  }, []);
  const [first] = dialogs;
  if (!first) return null;
  return <SavePrompt key={first.id} dialog={first} onDone={() => setDialogs((open) => open.filter((d) => d.id !== first.id))} />;
}

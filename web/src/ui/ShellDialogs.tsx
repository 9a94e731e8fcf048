// The program's file and folder dialogs when it runs without a window of its own (the headless
// shell): the page is then the only screen it has, so the dialog is drawn here and answered through
// the bridge. A dialog answered or given up elsewhere is closed here too.
import { useEffect, useState } from 'react';
import { log } from '../log/log';
import { errorText, invoke, listen } from '../transport/invoke';

// A save dialog suggests a file name in a folder; a folder dialog suggests only the folder.
interface ShellDialog {
  id: number;
  kind: 'save' | 'folder';
  file_name: string;
  folder: string;
  filters: { name: string; extensions: string[] }[];
}

function asDialog(payload: unknown): ShellDialog | null {
  const value = payload as Partial<ShellDialog> | null;
  if (!value || typeof value.id !== 'number') return null;
  const kind = value.kind === 'folder' ? 'folder' : 'save';
  if (kind === 'save' && typeof value.file_name !== 'string') return null;
  return {
    id: value.id,
    kind,
    file_name: typeof value.file_name === 'string' ? value.file_name : '',
    folder: typeof value.folder === 'string' ? value.folder : '',
    filters: Array.isArray(value.filters) ? value.filters : [],
  };
}

function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  return folder.endsWith('/') ? `${folder}${name}` : `${folder}/${name}`;
}

// The words of each kind of prompt: its title, what the path names, and the answer button.
function promptWords(dialog: ShellDialog) {
  if (dialog.kind === 'folder') {
    return { title: 'Choose a folder', hint: 'Full path of the folder on this computer', field: 'Folder', submit: 'Choose' };
  }
  const kind = dialog.filters[0]?.name ?? 'file';
  return { title: `Save ${kind}`, hint: 'Full path of the file on this computer', field: 'Save as', submit: 'Save' };
}

function PathPrompt({ dialog, onDone }: { dialog: ShellDialog; onDone: () => void }) {
  // A folder dialog starts empty: the folder it suggests (the home folder) is never one to link.
  const [path, setPath] = useState(dialog.kind === 'folder' ? '' : joinPath(dialog.folder, dialog.file_name));
  const [busy, setBusy] = useState(false);
  const words = promptWords(dialog);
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
        aria-label={words.title}
        onSubmit={(event) => {
          event.preventDefault();
          if (path.trim()) void answer({ path: path.trim() });
        }}
        // Escape gives the dialog up, as the desktop's own dialogs do.
        onKeyDown={(event) => {
          if (event.key !== 'Escape' || busy) return;
          event.preventDefault();
          void answer({ cancel: true });
        }}
      >
        <h2>{words.title}</h2>
        <label className="small muted" htmlFor={`dialog-path-${dialog.id}`}>
          {words.hint}
        </label>
        <input
          id={`dialog-path-${dialog.id}`}
          className="input"
          aria-label={words.field}
          value={path}
          placeholder={dialog.kind === 'folder' ? '/full/path/of/the/folder or ~/folder' : undefined}
          autoFocus
          onChange={(event) => setPath(event.target.value)}
        />
        <div className="button-row">
          <button type="submit" className="button" disabled={busy || !path.trim()}>
            {words.submit}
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
  const [dialogs, setDialogs] = useState<ShellDialog[]>([]);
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
  return <PathPrompt key={first.id} dialog={first} onDone={() => setDialogs((open) => open.filter((d) => d.id !== first.id))} />;
}

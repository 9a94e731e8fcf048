// A folder typed or chosen with the program's folder dialog (which a page without a window draws
// itself), for the views that place a project on this computer.
import { commandErrorMessage, invoke } from '../../transport/invoke';
import { notify } from '../notices';

export function FolderField({ label, value, onChange }: { label: string; value: string; onChange: (path: string) => void }) {
  const choose = async () => {
    try {
      const path = await invoke<string | null>('select_project_directory');
      if (path) onChange(path);
    } catch (error) {
      notify('error', "Couldn't open the folder dialog", { description: commandErrorMessage(error) });
    }
  };
  return (
    <div className="stack folder-field-group">
      <span className="muted small">{label}</span>
      <div className="folder-field">
        <input className="input" aria-label={label} placeholder="/path/to/folder" value={value} onChange={(event) => onChange(event.target.value)} />
        <button type="button" className="button secondary" onClick={() => void choose()}>
          Choose…
        </button>
      </div>
    </div>
  );
}

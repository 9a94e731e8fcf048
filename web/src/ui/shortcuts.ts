// The window's keyboard shortcuts (Ctrl with a key). They never fire while the user types: in an
// input field, a text area, a selection list, an editable element or one of the editors.
export type PanelId =
  | 'dashboard'
  | 'spec-editor'
  | 'phase-planner'
  | 'task-manager'
  | 'logs'
  | 'topology'
  | 'hooks'
  | 'activity'
  | 'agents'
  | 'changes'
  | 'policy'
  | 'account-auth'
  | 'search'
  | 'vazaruzuva'
  | 'project-import'
  | 'organization'
  | 'projects'
  | 'receipts'
  | 'drift'
  | 'history';

export type ShortcutAction =
  | { kind: 'panel'; panel: PanelId; tab?: string }
  | { kind: 'toggle-vazaruzuva' }
  | { kind: 'new-project' }
  | { kind: 'suppress' };

export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  altKey: boolean;
  metaKey: boolean;
  editable: boolean;
}

const kPanelKeys: Record<string, ShortcutAction> = {
  '1': { kind: 'panel', panel: 'dashboard' },
  '2': { kind: 'panel', panel: 'spec-editor', tab: 'spec' },
  '3': { kind: 'panel', panel: 'phase-planner' },
  '4': { kind: 'panel', panel: 'task-manager' },
  '5': { kind: 'panel', panel: 'logs', tab: 'decisions' },
  '6': { kind: 'panel', panel: 'spec-editor', tab: 'agent-map' },
  '7': { kind: 'panel', panel: 'topology' },
  '0': { kind: 'panel', panel: 'account-auth', tab: 'account' },
  '/': { kind: 'panel', panel: 'search' },
  k: { kind: 'panel', panel: 'search' },
  v: { kind: 'panel', panel: 'vazaruzuva' },
  p: { kind: 'panel', panel: 'account-auth', tab: 'projects' },
  n: { kind: 'new-project' },
  // The browser's save dialog has nothing to save here.
  s: { kind: 'suppress' },
};

export function shortcutFor(input: KeyInput): ShortcutAction | null {
  if (!input.ctrlKey || input.altKey || input.metaKey || input.editable) return null;
  const key = input.key.length === 1 ? input.key.toLowerCase() : input.key;
  if (input.shiftKey) return key === 'v' ? { kind: 'toggle-vazaruzuva' } : null;
  return kPanelKeys[key] ?? null;
}

// Where typing happens: form fields, editable elements, and the two editors.
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const element = target as HTMLElement;
  if (['INPUT', 'TEXTAREA', 'SELECT'].includes(element.tagName)) return true;
  if (element.isContentEditable) return true;
  return element.closest('[contenteditable=""], [contenteditable="true"], .monaco-editor, .ProseMirror') !== null;
}

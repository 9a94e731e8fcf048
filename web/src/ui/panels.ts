// The panels of the main area, in the order of the switcher, with their keyboard hints.
import type { PanelId } from './shortcuts';

export interface PanelSpec {
  id: PanelId;
  label: string;
  hint?: string;
  group: 'work' | 'insight' | 'settings';
}

export const kPanels: PanelSpec[] = [
  { id: 'dashboard', label: 'Dashboard', hint: 'Ctrl 1', group: 'work' },
  { id: 'spec-editor', label: 'Spec', hint: 'Ctrl 2', group: 'work' },
  { id: 'phase-planner', label: 'Phases', hint: 'Ctrl 3', group: 'work' },
  { id: 'task-manager', label: 'Board', hint: 'Ctrl 4', group: 'work' },
  { id: 'hooks', label: 'Hooks', group: 'work' },
  { id: 'activity', label: 'Activity', group: 'insight' },
  { id: 'agents', label: 'Agents', group: 'settings' },
  { id: 'changes', label: 'Changes', group: 'insight' },
  { id: 'policy', label: 'Policy', group: 'insight' },
  { id: 'receipts', label: 'Receipts', group: 'insight' },
  { id: 'drift', label: 'Drift', group: 'insight' },
  { id: 'history', label: 'History', group: 'insight' },
  { id: 'logs', label: 'Decisions', hint: 'Ctrl 5', group: 'insight' },
  { id: 'topology', label: 'Topology', hint: 'Ctrl 7', group: 'insight' },
  { id: 'search', label: 'Search', hint: 'Ctrl K', group: 'insight' },
  { id: 'vazaruzuva', label: 'Vazaruzuva', hint: 'Ctrl V', group: 'insight' },
  { id: 'projects', label: 'Projects', group: 'settings' },
  { id: 'project-import', label: 'Import', group: 'settings' },
  { id: 'organization', label: 'Organization', group: 'settings' },
  { id: 'account-auth', label: 'Account', hint: 'Ctrl 0', group: 'settings' },
];

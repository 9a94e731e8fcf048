// The sections of the Projects panel's detail area, below the project's own fields, in order.
// Each feature that shows something per project adds its section here with one line:
//   { id: 'settings', title: 'Settings', Section: ProjectSettings },
// A section receives the id of the project the detail area shows and owns everything inside it.
import type { ComponentType } from 'react';
import { ProjectSettings } from './ProjectSettings';
import { RelatedProjects } from './RelatedProjects';
import { ProjectHistory } from './ProjectHistory';
import { RescanSettings } from './RescanSettings';
import { ProjectSharing } from './ProjectSharing';
import { SyncConflicts } from './SyncConflicts';

export interface ProjectSectionProps {
  projectId: string;
}

export interface ProjectDetailSection {
  id: string;
  title: string;
  Section: ComponentType<ProjectSectionProps>;
}

export const kProjectDetailSections: ProjectDetailSection[] = [
  // ── mount point: project detail sections (settings, related projects, history, …) ──
  { id: 'settings', title: 'Settings', Section: ProjectSettings },
  { id: 'rescans', title: 'Drift rescans', Section: RescanSettings },
  { id: 'related', title: 'Related projects', Section: RelatedProjects },
  { id: 'history', title: 'History', Section: ProjectHistory },
  { id: 'sharing', title: 'Sharing', Section: ProjectSharing },
  { id: 'sync-conflicts', title: 'Conflicts', Section: SyncConflicts },
];

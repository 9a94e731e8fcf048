// The sections of the Projects panel's detail area, below the project's own fields, in order.
// Each feature that shows something per project adds its section here with one line:
//   { id: 'settings', title: 'Settings', Section: ProjectSettings },
// A section receives the id of the project the detail area shows and owns everything inside it.
import type { ComponentType } from 'react';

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
];

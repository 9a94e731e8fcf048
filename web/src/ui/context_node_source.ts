// How the Spec panel marks where a context node comes from. Mirror nodes ("spec") are rebuilt
// from the project's own settings on every save, so an edit made in the node list would be lost:
// they are changed in the project settings instead.

export type NodeSource = 'spec' | 'architecture' | 'imported' | 'user';

const kSourceLabels: Record<NodeSource, string> = {
  spec: 'from project settings',
  architecture: 'Architecture',
  imported: 'Imported',
  user: 'Written here',
};

export function sourceLabel(source: NodeSource): string {
  return kSourceLabels[source];
}

// Whether the node list offers to edit the node.
export function editableInNodeList(source: NodeSource): boolean {
  return source !== 'spec';
}

import { describe, expect, it } from 'vitest';
import { editableInNodeList, sourceLabel, type NodeSource } from './context_node_source';

describe('node source marks', () => {
  it.each([
    ['spec', 'from project settings', false],
    ['architecture', 'Architecture', true],
    ['imported', 'Imported', true],
    ['user', 'Written here', true],
  ] as [NodeSource, string, boolean][])('a %s node is marked "%s", editable: %s', (source, label, editable) => {
    expect(sourceLabel(source)).toBe(label);
    expect(editableInNodeList(source)).toBe(editable);
  });
});

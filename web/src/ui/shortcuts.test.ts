import { describe, expect, it } from 'vitest';
import { type KeyInput, shortcutFor } from './shortcuts';

const press = (key: string, extra: Partial<KeyInput> = {}): KeyInput => ({
  key,
  ctrlKey: true,
  shiftKey: false,
  altKey: false,
  metaKey: false,
  editable: false,
  ...extra,
});

describe('keyboard shortcuts', () => {
  it.each([
    ['1', { kind: 'panel', panel: 'dashboard' }],
    ['6', { kind: 'panel', panel: 'spec-editor', tab: 'agent-map' }],
    ['0', { kind: 'panel', panel: 'account-auth', tab: 'account' }],
    ['/', { kind: 'panel', panel: 'search' }],
    ['K', { kind: 'panel', panel: 'search' }],
    ['p', { kind: 'panel', panel: 'account-auth', tab: 'projects' }],
    ['n', { kind: 'new-project' }],
    ['s', { kind: 'suppress' }],
    ['8', null],
  ])('Ctrl+%s', (key, action) => {
    expect(shortcutFor(press(key))).toEqual(action);
  });

  it('toggles the assistant with Ctrl+Shift+V only', () => {
    expect(shortcutFor(press('V', { shiftKey: true }))).toEqual({ kind: 'toggle-vazaruzuva' });
    expect(shortcutFor(press('!', { shiftKey: true }))).toBeNull();
  });

  it.each([
    ['without Ctrl', { ctrlKey: false }],
    ['with Alt', { altKey: true }],
    ['while typing', { editable: true }],
  ])('ignores keys %s', (_, extra) => {
    expect(shortcutFor(press('1', extra))).toBeNull();
    expect(shortcutFor(press('s', extra))).toBeNull();
  });
});

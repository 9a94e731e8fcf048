import { describe, expect, it } from 'vitest';
import { writeText } from './activity';

describe('a write-ledger row in words', () => {
  it.each([
    ['a file write is its path', { kind: 'file', path: 'src/app.py' }, 'src/app.py'],
    ['a shell row is its redacted command', { kind: 'shell', path: '.', command: 'pytest -q', command_cut: false }, 'pytest -q'],
    ['a command cut short ends in an ellipsis', { kind: 'shell', path: '.', command: 'make all', command_cut: true }, 'make all…'],
    ['a shell row without its command says where it ran', { kind: 'shell', path: 'web', command: null }, 'shell command in web'],
  ] as const)('%s', (_, write, text) => {
    expect(writeText(write)).toBe(text);
  });
});

import { describe, expect, it } from 'vitest';
import { failedModuleFile } from './view_loader';

describe('failedModuleFile', () => {
  const page = 'http://127.0.0.1:4711/';
  it.each([
    ['Chromium', 'Failed to fetch dynamically imported module: http://127.0.0.1:4711/assets/HooksPanel-Dq7OaVDY.js', '/assets/HooksPanel-Dq7OaVDY.js'],
    ['Firefox', 'error loading dynamically imported module: http://127.0.0.1:4711/assets/Logs-1a2b.js', '/assets/Logs-1a2b.js'],
    ['a style sheet, not a module', 'Unable to preload CSS for /assets/hooks-C8dTzryR.css', null],
    ['another origin', 'Failed to fetch dynamically imported module: http://example.com/assets/x.js', null],
    ['no file at all', 'Failed to fetch', null],
  ])('%s', (_, message, file) => {
    expect(failedModuleFile(new TypeError(message), page)).toBe(file);
  });
});

import { describe, expect, it } from 'vitest';
import { commandErrorMessage, IpcError } from './invoke';

describe('commandErrorMessage', () => {
  it.each([
    [
      'state not managed for field `state` on command `get_api_base`. You must call `.manage()` before using this command',
      'Kestrune is still starting. Try again in a moment.',
    ],
    ['Command get_things not found', 'This build of Kestrune does not know this request.'],
    ['project not found: p9', 'project not found: p9'],
    ['write zip: No space left on device', 'write zip: No space left on device'],
  ])('shows %j as %j', (text, shown) => {
    expect(commandErrorMessage(new IpcError('some_command', text))).toBe(shown);
  });
});

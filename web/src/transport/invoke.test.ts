import { describe, expect, it } from 'vitest';
import { commandErrorMessage, IpcError, isNotImplemented } from './invoke';

describe('commandErrorMessage', () => {
  it.each([
    ['not implemented: get_agent_activity', 'This build of Kestrune does not do this yet.', true],
    [
      'state not managed for field `state` on command `get_api_base`. You must call `.manage()` before using this command',
      'Kestrune is still starting. Try again in a moment.',
      false,
    ],
    ['Command get_things not found', 'This build of Kestrune does not know this request.', false],
    ['project not found: p9', 'project not found: p9', false],
    ['write zip: No space left on device', 'write zip: No space left on device', false],
  ])('shows %j as %j', (text, shown, notBuilt) => {
    const error = new IpcError('some_command', text);
    expect(commandErrorMessage(error)).toBe(shown);
    expect(isNotImplemented(error)).toBe(notBuilt);
  });
});

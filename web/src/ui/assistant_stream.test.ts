import { describe, expect, it } from 'vitest';
import { answerText, errorWords, readEvents } from './assistant_stream';

describe('readEvents', () => {
  it('keeps an unclosed block for the next read and reads names, ids and data lines', () => {
    const first = readEvents('data: h\u00e9llo\nevent: token\nid: 0\n\ndata: a\ndata:b\nid: 1\n\ndata: par');
    expect(first.events).toEqual([
      { name: 'token', data: 'h\u00e9llo', id: '0' },
      { name: null, data: 'a\nb', id: '1' },
    ]);
    expect(first.rest).toBe('data: par');
    expect(readEvents(`${first.rest}tial\n\n`).events).toEqual([{ name: null, data: 'partial', id: null }]);
    expect(readEvents(':\n\n:\n\n').events).toEqual([]);
  });
});

describe('errorWords', () => {
  it('words the relay codes and keeps the service message', () => {
    expect(errorWords('{"error":{"code":"UNAUTHORIZED","message":"No session token stored"}}')).toBe(
      'Sign in again to use the coding helper. (No session token stored)',
    );
    expect(errorWords('{"error":{"code":"STREAM_ERROR","message":"Connection interrupted during streaming"}}')).toBe(
      'The answer was cut off. (Connection interrupted during streaming)',
    );
    expect(errorWords('{"error":"bad"}')).toBe('The assistant ran into a problem. (bad)');
  });
});

describe('answerText', () => {
  it('takes a JSON text, an object member, or plain data', () => {
    expect(answerText('"hi"')).toBe('hi');
    expect(answerText('{"text":"more"}')).toBe('more');
    expect(answerText('plain words')).toBe('plain words');
  });
});

// The coding helper's streamed answer: the server-sent events of POST /llm/quorb-coder-stream read
// as they arrive, and the words the page shows for an error event.
export interface StreamEvent {
  name: string | null;
  data: string;
  id: string | null;
}

// Splits the text received so far into complete events; `rest` is what no blank line has closed.
export function readEvents(text: string): { events: StreamEvent[]; rest: string } {
  const events: StreamEvent[] = [];
  let rest = text;
  for (let end = rest.indexOf('\n\n'); end !== -1; end = rest.indexOf('\n\n')) {
    const block = rest.slice(0, end);
    rest = rest.slice(end + 2);
    let name: string | null = null;
    let id: string | null = null;
    const data: string[] = [];
    for (const line of block.split('\n')) {
      const field = (prefix: string) => line.slice(prefix.length).replace(/^ /, '');
      if (line.startsWith('data:')) data.push(field('data:'));
      else if (line.startsWith('event:')) name = field('event:');
      else if (line.startsWith('id:')) id = field('id:');
    }
    if (data.length > 0) events.push({ name, data: data.join('\n'), id });
  }
  return { events, rest };
}

const kErrorWords: Record<string, string> = {
  UNAUTHORIZED: 'Sign in again to use the coding helper.',
  SERVICE_UNAVAILABLE: "The assistant service isn't available right now.",
  GATEWAY_ERROR: "The assistant service couldn't answer.",
  STREAM_ERROR: 'The answer was cut off.',
  STREAM_TIMEOUT: 'The assistant stopped answering.',
};

// An error event's data in words: the code's sentence and the service's own message.
export function errorWords(data: string): string {
  try {
    const parsed = JSON.parse(data) as { error?: { code?: unknown; message?: unknown } | string };
    const error = parsed.error;
    if (typeof error === 'object' && error !== null) {
      const code = typeof error.code === 'string' ? error.code : '';
      const message = typeof error.message === 'string' ? error.message : '';
      const sentence = kErrorWords[code] ?? 'The assistant ran into a problem.';
      return message ? `${sentence} (${message})` : sentence;
    }
    if (typeof error === 'string') return `The assistant ran into a problem. (${error})`;
  } catch {
    // Not JSON: the text as it came.
  }
  return `The assistant ran into a problem. (${data})`;
}

// The text an event adds to the answer: a JSON string or an object's `text`/`token`/`content`,
// else the data itself.
export function answerText(data: string): string {
  try {
    const parsed: unknown = JSON.parse(data);
    if (typeof parsed === 'string') return parsed;
    if (parsed && typeof parsed === 'object') {
      for (const key of ['text', 'token', 'content', 'delta']) {
        const value = (parsed as Record<string, unknown>)[key];
        if (typeof value === 'string') return value;
      }
      return '';
    }
  } catch {
    // Plain text.
  }
  return data;
}

// Said beside the assistant's buttons while they cannot work: it answers through the gateway.
export const kAssistantNeedsGateway =
  'The assistant answers through the Kestrune gateway, and this Kestrune has no gateway address (KESTRUNE_GATEWAY_URL), so it cannot plan or answer here.';

// The coding-helper conversation: each message goes to the assistant with the conversation so far,
// and the answer appears as it streams in. The developer can stop an answer; an error is shown in
// words.
import { useRef, useState } from 'react';
import { errorText } from '../../transport/invoke';
import { useServices } from '../../services';
import { answerText, errorWords, kAssistantNeedsGateway, readEvents } from '../assistant_stream';
import { useObservable } from '../store';
import { Card } from '../common';

const kStreamPath = '/api/v1/internal/llm/quorb-coder-stream';

interface Message {
  role: 'user' | 'assistant';
  content: string;
}

function newTurnId(): string {
  return typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : `turn-${Date.now()}`;
}

export function CodingHelper() {
  const { api, shell } = useServices();
  const { healthKnown, gatewayConfigured } = useObservable(shell);
  const noGateway = healthKnown && !gatewayConfigured;
  const [messages, setMessages] = useState<Message[]>([]);
  const [draft, setDraft] = useState('');
  const [answer, setAnswer] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const stop = useRef<AbortController | null>(null);

  const send = async (latest: string) => {
    const history = messages;
    setMessages([...history, { role: 'user', content: latest }]);
    setDraft('');
    setError(null);
    setAnswer('');
    const controller = new AbortController();
    stop.current = controller;
    let text = '';
    try {
      const response = await fetch(`${await api.base.get()}${kStreamPath}`, {
        method: 'POST',
        headers: await api.headers(),
        body: JSON.stringify({
          turn_id: newTurnId(),
          conversation_history: history,
          latest_message: latest,
          current_step: 'conversation',
        }),
        signal: controller.signal,
      });
      if (!response.ok || !response.body) {
        setError(`The assistant couldn't start (${response.status}).`);
        return;
      }
      const reader = response.body.pipeThrough(new TextDecoderStream()).getReader();
      let pending = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        const read = readEvents(pending + value);
        pending = read.rest;
        for (const event of read.events) {
          if (event.name === 'error' && event.id === null) {
            setError(errorWords(event.data));
          } else {
            text += answerText(event.data);
            setAnswer(text);
          }
        }
      }
    } catch (caught) {
      if (!controller.signal.aborted) setError(`The connection to the assistant broke: ${errorText(caught)}`);
    } finally {
      stop.current = null;
      if (text !== '') setMessages((done) => [...done, { role: 'assistant', content: text }]);
      setAnswer(null);
    }
  };

  const streaming = answer !== null;
  return (
    <Card title="Coding helper">
      <ol className="conversation" aria-label="Conversation">
        {messages.map((message, index) => (
          <li key={index} className={`message ${message.role}`}>
            <strong>{message.role === 'user' ? 'You' : 'Assistant'}</strong> <span>{message.content}</span>
          </li>
        ))}
        {streaming ? (
          <li className="message assistant streaming" aria-live="polite">
            <strong>Assistant</strong> <span data-testid="streamed-answer">{answer}</span>
          </li>
        ) : null}
      </ol>
      {error ? (
        <p className="inline-error" role="alert">
          {error}
        </p>
      ) : null}
      <form
        onSubmit={(event) => {
          event.preventDefault();
          if (draft.trim() !== '' && !streaming && !noGateway) void send(draft);
        }}
      >
        <label className="field">
          <span>Ask the coding helper</span>
          <textarea aria-label="Message" rows={3} value={draft} onChange={(event) => setDraft(event.target.value)} />
        </label>
        {streaming ? (
          <button type="button" className="button secondary" onClick={() => stop.current?.abort()}>
            Stop
          </button>
        ) : (
          <button type="submit" className="button" disabled={draft.trim() === '' || noGateway} title={noGateway ? kAssistantNeedsGateway : undefined}>
            Send
          </button>
        )}
        {noGateway ? (
          <p className="muted small" data-field="assistant-no-gateway">
            {kAssistantNeedsGateway}
          </p>
        ) : null}
      </form>
    </Card>
  );
}

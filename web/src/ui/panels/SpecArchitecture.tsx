// The project's architecture document, which agents read: edited as one text. Saving the same
// text changes nothing; the program's refusal (the content check's among them) is shown as is.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useEffect, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, QueryState } from '../common';
import { useApiRead } from '../queries';

interface ArchitectureDoc {
  content: string;
  updated_at: string | null;
}

function Editor({ projectId, doc }: { projectId: string; doc: ArchitectureDoc }) {
  const { api } = useServices();
  const client = useQueryClient();
  const [text, setText] = useState(doc.content);
  const [refusal, setRefusal] = useState<string | null>(null);
  useEffect(() => setText(doc.content), [doc.content]);
  const path = `/api/v1/internal/project/${encodeURIComponent(projectId)}/architecture`;
  const save = useMutation({
    mutationFn: (content: string) => api.request<ArchitectureDoc>('PUT', path, { body: { content }, expected: [400, 403, 500] }),
    onSuccess: (stored) => {
      setRefusal(null);
      client.setQueryData(['architecture', projectId], stored);
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  const submit = (event: FormEvent) => {
    event.preventDefault();
    save.mutate(text);
  };
  return (
    <form className="architecture-form" aria-label="Architecture document" onSubmit={submit}>
      <textarea aria-label="Architecture" rows={16} value={text} onChange={(event) => setText(event.target.value)} />
      <p className="muted small" data-field="updated-at">
        {doc.updated_at ? `Written ${doc.updated_at}` : 'Not written yet'}
      </p>
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
      <button type="submit" className="button" disabled={save.isPending || text === doc.content}>
        Save architecture
      </button>
    </form>
  );
}

export default function SpecArchitecture({ projectId }: { projectId: string }) {
  const doc = useApiRead<ArchitectureDoc>(['architecture', projectId], `/api/v1/internal/project/${encodeURIComponent(projectId)}/architecture`);
  return (
    <Card title="Architecture">
      <p className="muted">How the project is built, in your words. Agents read this before they change code.</p>
      <QueryState query={doc} what="architecture document">
        {(value) => <Editor projectId={projectId} doc={value} />}
      </QueryState>
    </Card>
  );
}

// The project vocabulary (taxonomy): canonical terms with the words that stand for them, grouped
// in domains. The built-in vocabulary is shared by every project; a project adds its own words.
// Reset to defaults puts the built-in vocabulary back (after a confirmation).
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { Card, ConfirmDelete, EmptyState, QueryState } from '../common';
import { notify } from '../notices';
import { useApiRead } from '../queries';

export interface TaxonomyEntry {
  id: string;
  project_id: string | null;
  canonical: string;
  synonym: string;
  domain: string | null;
  source: 'system' | 'user' | 'inferred';
  active: boolean;
  created_at: string;
}

const taxonomyKey = ['taxonomy'] as const;

function taxonomyPath(projectId: string | null, domain: string): string {
  const query = new URLSearchParams();
  if (projectId) query.set('project_id', projectId);
  if (domain) query.set('domain', domain);
  const text = query.toString();
  return `/api/v1/internal/taxonomy${text ? `?${text}` : ''}`;
}

function useTaxonomyWrite(onDone: (answer: unknown) => void) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: Record<string, unknown> }) =>
      api.requestWithCapability<unknown>(method, path, { body, expected: [400, 403, 404, 409] }),
    onSuccess: (answer) => {
      setRefusal(null);
      void client.invalidateQueries({ queryKey: taxonomyKey });
      onDone(answer);
    },
    onError: (error) => setRefusal(apiErrorMessage(error)),
  });
  return { write, refusal };
}

function NewEntry({ projectId }: { projectId: string | null }) {
  const [canonical, setCanonical] = useState('');
  const [synonym, setSynonym] = useState('');
  const [domain, setDomain] = useState('');
  const [ownProject, setOwnProject] = useState(projectId !== null);
  const { write, refusal } = useTaxonomyWrite(() => setSynonym(''));
  const submit = (event: FormEvent) => {
    event.preventDefault();
    write.mutate({
      method: 'POST',
      path: '/api/v1/internal/taxonomy',
      body: { canonical, synonym, domain: domain || null, project_id: ownProject && projectId ? projectId : null },
    });
  };
  return (
    <form className="taxonomy-form" aria-label="Add a word" onSubmit={submit}>
      <label htmlFor="taxonomy-canonical">Term</label>
      <input id="taxonomy-canonical" className="input" value={canonical} onChange={(event) => setCanonical(event.target.value)} />
      <label htmlFor="taxonomy-synonym">Word</label>
      <input id="taxonomy-synonym" className="input" value={synonym} onChange={(event) => setSynonym(event.target.value)} />
      <label htmlFor="taxonomy-domain">Domain</label>
      <input id="taxonomy-domain" className="input" value={domain} onChange={(event) => setDomain(event.target.value)} />
      {projectId ? (
        <label>
          <input type="checkbox" checked={ownProject} onChange={(event) => setOwnProject(event.target.checked)} /> This project only
        </label>
      ) : null}
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
      <button type="submit" className="button" disabled={write.isPending}>
        Add word
      </button>
    </form>
  );
}

function EntryRow({ entry }: { entry: TaxonomyEntry }) {
  const [confirming, setConfirming] = useState(false);
  const path = `/api/v1/internal/taxonomy/${encodeURIComponent(entry.id)}`;
  const { write, refusal } = useTaxonomyWrite(() => setConfirming(false));
  return (
    <tr data-taxonomy-id={entry.id} className={entry.active ? undefined : 'muted'}>
      <td>{entry.canonical}</td>
      <td>{entry.synonym}</td>
      <td>{entry.domain ?? ''}</td>
      <td>{entry.project_id ? 'this project' : entry.source === 'system' ? 'built in' : entry.source}</td>
      <td>
        <label>
          <input
            type="checkbox"
            aria-label={`Use ${entry.synonym} for ${entry.canonical}`}
            checked={entry.active}
            disabled={write.isPending}
            onChange={(event) => write.mutate({ method: 'PUT', path, body: { active: event.target.checked } })}
          />{' '}
          In use
        </label>
      </td>
      <td>
        <ConfirmDelete confirming={confirming} onConfirmingChange={setConfirming} verb="Remove" onDelete={() => write.mutate({ method: 'DELETE', path })} />
        {refusal ? (
          <span className="warn-text small" role="alert">
            {refusal}
          </span>
        ) : null}
      </td>
    </tr>
  );
}

function ResetDefaults() {
  const [confirming, setConfirming] = useState(false);
  const { write, refusal } = useTaxonomyWrite((answer) => {
    setConfirming(false);
    const count = (answer as { count?: number } | undefined)?.count;
    notify('success', 'Built-in vocabulary restored', { description: `${count ?? 0} built-in words are in use.` });
  });
  return (
    <div className="taxonomy-reset">
      {confirming ? (
        <>
          <span>Remove your changes to the built-in words and put them all back?</span>{' '}
          <button
            type="button"
            className="button danger"
            disabled={write.isPending}
            onClick={() => write.mutate({ method: 'POST', path: '/api/v1/internal/taxonomy/reset-defaults' })}
          >
            Confirm reset
          </button>
          <button type="button" className="button secondary" onClick={() => setConfirming(false)}>
            Keep
          </button>
        </>
      ) : (
        <button type="button" className="button secondary" onClick={() => setConfirming(true)}>
          Reset to defaults
        </button>
      )}
      {refusal ? (
        <p className="inline-error" role="alert">
          {refusal}
        </p>
      ) : null}
    </div>
  );
}

export default function Vocabulary({ projectId }: { projectId: string | null }) {
  const [domain, setDomain] = useState('');
  const entries = useApiRead<TaxonomyEntry[]>([...taxonomyKey, projectId, domain], taxonomyPath(projectId, domain));
  return (
    <Card title="Vocabulary" aside={<ResetDefaults />}>
      <p className="muted">Words that mean the same thing in this project, used to match specs, code and agents' notes.</p>
      <NewEntry projectId={projectId} />
      <label htmlFor="taxonomy-filter">Domain</label>{' '}
      <input id="taxonomy-filter" className="input" value={domain} placeholder="all" onChange={(event) => setDomain(event.target.value.trim())} />
      <QueryState query={entries} what="vocabulary">
        {(items) =>
          items.length === 0 ? (
            <EmptyState title="No words">No word matches this domain.</EmptyState>
          ) : (
            <table className="taxonomy-table" aria-label="Vocabulary">
              <thead>
                <tr>
                  <th>Term</th>
                  <th>Word</th>
                  <th>Domain</th>
                  <th>From</th>
                  <th>Use</th>
                  <th />
                </tr>
              </thead>
              <tbody>
                {items.map((entry) => (
                  <EntryRow key={entry.id} entry={entry} />
                ))}
              </tbody>
            </table>
          )
        }
      </QueryState>
    </Card>
  );
}

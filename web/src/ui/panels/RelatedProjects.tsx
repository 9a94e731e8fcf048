// The projects this one names as related (at most five): agents working on it may read and act on
// them. A related project needs a folder on this machine; a refusal is shown in words.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { kProjectsPath } from '../../project/paths';
import { useServices } from '../../services';
import { EmptyState, QueryState } from '../common';
import { type RelatedProjectEntry, relatedRefusal } from '../project_settings_form';
import { useApiList, useApiRead } from '../queries';

export const relatedProjectsKey = (projectId: string) => ['related-projects', projectId] as const;

interface ProjectChoice {
  id: string;
  name: string;
}

function relatedPath(projectId: string): string {
  return `/api/v1/internal/projects/${encodeURIComponent(projectId)}/related-projects`;
}

function useRelatedWrite(projectId: string) {
  const { api } = useServices();
  const client = useQueryClient();
  const [refusal, setRefusal] = useState<string | null>(null);
  const write = useMutation({
    mutationFn: ({ method, path, body }: { method: string; path: string; body?: unknown }) =>
      api.requestWithCapability<RelatedProjectEntry[]>(method, path, { body, expected: [400, 403, 404, 409] }),
    onSuccess: () => {
      setRefusal(null);
      void client.invalidateQueries({ queryKey: relatedProjectsKey(projectId) });
    },
    onError: (error) => setRefusal(relatedRefusal(error)),
  });
  return { write, refusal };
}

function AddRelated({ projectId, linked, onAdd, busy }: { projectId: string; linked: string[]; onAdd: (id: string) => void; busy: boolean }) {
  // Projects are offered by name when the list can be read; an id can always be typed.
  const projects = useApiList<ProjectChoice>(['projects'], kProjectsPath);
  const choices = (projects.data ?? []).filter((p) => p.id !== projectId && !linked.includes(p.id));
  const [chosen, setChosen] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    const id = chosen.trim();
    if (id) onAdd(id);
  };
  return (
    <form className="related-add" aria-label="Add a related project" onSubmit={submit}>
      <label className="hook-field-label" htmlFor="related-project-choice">
        Related project
      </label>
      <input
        id="related-project-choice"
        className="input"
        list="related-project-names"
        placeholder="Project id"
        value={chosen}
        onChange={(event) => setChosen(event.target.value)}
      />
      <datalist id="related-project-names">
        {choices.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </datalist>
      <button type="submit" className="button" disabled={busy || chosen.trim() === ''}>
        Add
      </button>
    </form>
  );
}

export function RelatedProjects({ projectId }: { projectId: string }) {
  const query = useApiRead<RelatedProjectEntry[]>(relatedProjectsKey(projectId), relatedPath(projectId));
  const { write, refusal } = useRelatedWrite(projectId);
  const remove = (id: string) =>
    write.mutate({ method: 'DELETE', path: `${relatedPath(projectId)}/${encodeURIComponent(id)}` });
  const add = (id: string) => write.mutate({ method: 'POST', path: relatedPath(projectId), body: { related_project_id: id } });
  return (
    <div className="related-projects">
      {refusal ? (
        <p className="inline-error related-refusal" role="alert">
          {refusal}
        </p>
      ) : null}
      <QueryState query={query} what="related projects">
        {(entries) => (
          <>
            {(entries ?? []).length === 0 ? (
              <EmptyState title="No related projects">Agents on this project can read up to five related projects.</EmptyState>
            ) : (
              <ul className="records related-list" aria-label="Related projects">
                {(entries ?? []).map((entry) => (
                  <li key={entry.project_id} className="record">
                    <div className="record-main">
                      <span className="record-title">{entry.name}</span>
                      <span className="record-detail">{entry.repo_path ?? 'No folder on this machine'}</span>
                    </div>
                    <button type="button" className="button secondary" disabled={write.isPending} onClick={() => remove(entry.project_id)}>
                      Remove {entry.name}
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <AddRelated projectId={projectId} linked={(entries ?? []).map((e) => e.project_id)} onAdd={add} busy={write.isPending} />
          </>
        )}
      </QueryState>
    </div>
  );
}

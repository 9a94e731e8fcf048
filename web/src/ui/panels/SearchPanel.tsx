// Search across the written plan: projects, phases, tasks and context nodes, in the selected
// project or in every project. A hit opens its record in the record's own view.
import { useState } from 'react';
import { ApiRequestError, apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { EmptyState, PanelHeader, QueryState } from '../common';
import { openSearchHit } from '../open_record';
import { useApiRead, useSelectedProject } from '../queries';
import { hitTypeLabel, searchPath, type SearchHit, snippetText } from '../search_hits';
import './search.css';

type Scope = 'project' | 'all';

function HitRow({ hit, onOpen }: { hit: SearchHit; onOpen: (hit: SearchHit) => void }) {
  const snippet = snippetText(hit.content);
  return (
    <li className="record selectable" data-entity-type={hit.entity_type} data-entity-id={hit.entity_id}>
      <button type="button" className="record-button" onClick={() => onOpen(hit)}>
        <span className="record-main">
          <span className="record-title">{hit.name || '(no name)'}</span>
          {snippet ? <span className="record-detail search-snippet">{snippet}</span> : null}
        </span>
        <span className="badge">{hitTypeLabel(hit.entity_type)}</span>
      </button>
    </li>
  );
}

function HitList({ hits, query, onOpen }: { hits: SearchHit[]; query: string; onOpen: (hit: SearchHit) => void }) {
  if (hits.length === 0) return <EmptyState title="No matches">Nothing matches “{query}”.</EmptyState>;
  return (
    <ul className="records search-hits" aria-label="Search results">
      {hits.map((hit) => (
        <HitRow key={`${hit.entity_type}:${hit.entity_id}`} hit={hit} onOpen={onOpen} />
      ))}
    </ul>
  );
}

export function SearchPanel() {
  const services = useServices();
  const { id } = useSelectedProject();
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const [scope, setScope] = useState<Scope>(id ? 'project' : 'all');
  const [openError, setOpenError] = useState<string | null>(null);
  // Without a selected project only the all-projects search is there.
  const projectId = scope === 'project' ? id : null;
  const results = useApiRead<SearchHit[]>(['search', projectId, query], query ? searchPath(query, projectId) : null);
  const read = async (path: string) => {
    try {
      return await services.api.request('GET', path, { expected: [404] });
    } catch (error) {
      if (error instanceof ApiRequestError && error.status === 404) return undefined;
      throw error;
    }
  };
  const open = async (hit: SearchHit) => {
    setOpenError(null);
    try {
      const opened = await openSearchHit({ read, selection: services.selection, navigation: services.navigation }, hit, projectId);
      if (!opened) setOpenError(`“${hit.name}” is gone.`);
    } catch (error) {
      setOpenError(`Couldn't open “${hit.name}”: ${apiErrorMessage(error)}`);
    }
  };
  return (
    <div className="panel">
      <PanelHeader title="Search" subtitle="Projects, phases, tasks and context nodes." />
      <form
        className="search-form"
        onSubmit={(event) => {
          event.preventDefault();
          setQuery(text.trim());
        }}
      >
        <input
          className="input"
          type="search"
          placeholder="Search…"
          aria-label="Search text"
          autoFocus
          value={text}
          onChange={(event) => setText(event.target.value)}
        />
        <button type="submit" className="button">
          Search
        </button>
      </form>
      <div className="segmented search-scope" role="radiogroup" aria-label="Search in">
        <button
          type="button"
          role="radio"
          aria-checked={scope === 'project' && id !== null}
          className={scope === 'project' && id ? 'segment active' : 'segment'}
          disabled={!id}
          onClick={() => setScope('project')}
        >
          This project
        </button>
        <button type="button" role="radio" aria-checked={projectId === null} className={projectId === null ? 'segment active' : 'segment'} onClick={() => setScope('all')}>
          All projects
        </button>
      </div>
      {openError ? (
        <p className="inline-error" role="alert">
          {openError}
        </p>
      ) : null}
      {!query ? (
        <EmptyState title="Type to search">Matching projects, phases, tasks and context nodes appear here.</EmptyState>
      ) : (
        <QueryState query={results} what="search results">
          {(hits) => <HitList hits={Array.isArray(hits) ? hits : []} query={query} onOpen={(hit) => void open(hit)} />}
        </QueryState>
      )}
    </div>
  );
}

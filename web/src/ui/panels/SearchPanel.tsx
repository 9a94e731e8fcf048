// Search across the selected project's plan, decisions and context.
import { useState } from 'react';
import { PanelHeader, QueryState, RecordList, EmptyState } from '../common';
import { useApiRead, useSelectedProject } from '../queries';

export function SearchPanel() {
  const { id } = useSelectedProject();
  const [text, setText] = useState('');
  const [query, setQuery] = useState('');
  const params = new URLSearchParams({ q: query });
  if (id) params.set('project_id', id);
  const results = useApiRead<{ results?: unknown[] } | unknown[]>(['search', id, query], query ? `/api/v1/internal/search?${params}` : null);
  return (
    <div className="panel">
      <PanelHeader title="Search" subtitle="Tasks, decisions and context of the selected project." />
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
      {!query ? (
        <EmptyState title="Type to search">Matches from the project's tasks, decisions and context nodes appear here.</EmptyState>
      ) : (
        <QueryState query={results} what="search results" later="Matches from tasks, decisions and context will appear here.">
          {(value) => (
            <RecordList
              items={Array.isArray(value) ? value : (value?.results ?? [])}
              empty={<EmptyState title="No matches">Nothing matches “{query}”.</EmptyState>}
            />
          )}
        </QueryState>
      )}
    </div>
  );
}

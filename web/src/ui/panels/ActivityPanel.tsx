// The selected project's agent sessions and what each did: the files it touched, its ledger rows,
// what it said (risk actions highlighted, dismissed risks with the reason the scan let them pass)
// and the triggers it raised, newest first. Hook rows arrive without a window event, so the reads
// poll while the panel is shown.
import { type ReactNode, useState } from 'react';
import {
  type AgentSessionRecord,
  agentSessionsKey,
  agentSessionsPath,
  dismissalText,
  droppedHookCallsText,
  kActivityPollMs,
  type SessionActivity,
  sessionActivityKey,
  sessionActivityPath,
  stampText,
  triggerText,
  type UtteranceRecord,
  writeText,
} from '../activity';
import { Card, EmptyState, NeedsProject, PanelHeader, QueryState } from '../common';
import { useApiRead, useSelectedProject } from '../queries';
import { TicketName, useTaskNames } from '../task_names';
import './activity.css';

function SessionList({
  sessions,
  selected,
  onSelect,
}: {
  sessions: AgentSessionRecord[];
  selected: string;
  onSelect: (id: string) => void;
}) {
  const names = useTaskNames(useSelectedProject().id);
  return (
    <ul className="records activity-sessions" aria-label="Agent sessions">
      {sessions.map((session) => (
        <li key={session.id} className={`record activity-session${session.id === selected ? ' selected' : ''}`}>
          <button
            type="button"
            className="activity-session-button"
            aria-pressed={session.id === selected}
            data-session-id={session.id}
            onClick={() => onSelect(session.id)}
          >
            <span className="record-title">{session.agent}</span>
            <span className="record-detail">
              <code>{session.id}</code> · last seen {stampText(session.last_seen)}
            </span>
            <span className="record-detail">
              {session.ticket ? (
                <>
                  Ticket <TicketName names={names} taskId={session.ticket} />
                </>
              ) : (
                'No ticket'
              )}
            </span>
          </button>
        </li>
      ))}
    </ul>
  );
}

function Section<T>({ title, items, empty, render }: { title: string; items: T[]; empty: string; render: (item: T) => ReactNode }) {
  return (
    <section className="activity-section" aria-label={title}>
      <h3>{title}</h3>
      {items.length === 0 ? <p className="muted small">{empty}</p> : <ul className="records">{items.map(render)}</ul>}
    </section>
  );
}

function UtteranceItem({ utterance }: { utterance: UtteranceRecord }) {
  const risky = utterance.class === 'risk_action';
  const dismissed = utterance.dismissed_reason !== null;
  return (
    <li className={`record activity-utterance${risky && !dismissed ? ' risk' : ''}${dismissed ? ' dismissed' : ''}`}>
      <div className="record-main">
        <code className="activity-span">{utterance.span}</code>
        <span className="record-detail">
          {utterance.class.replaceAll('_', ' ')} · {utterance.source.replaceAll('_', ' ')} · {stampText(utterance.ts)}
        </span>
        {dismissed ? <span className="record-detail">Dismissed: {dismissalText(utterance.dismissed_reason!)}</span> : null}
      </div>
      {risky && !dismissed ? <span className="badge risk-badge">Risk action</span> : null}
    </li>
  );
}

function SessionDetail({ activity }: { activity: SessionActivity }) {
  const names = useTaskNames(useSelectedProject().id);
  // Notes whose utterance already carries the reason are not listed twice.
  const marked = new Set(activity.utterances.filter((u) => u.dismissed_reason !== null).map((u) => `${u.ts}\n${u.span}`));
  const notes = activity.dismissed_risks.filter((note) => !marked.has(`${note.ts}\n${note.span}`));
  const dropped = droppedHookCallsText(activity.dropped_hook_calls);
  return (
    <div className="activity-detail">
      {dropped ? (
        <p className="warn-text" role="status" data-dropped-hook-calls={activity.dropped_hook_calls}>
          {dropped}
        </p>
      ) : null}
      <Section
        title="Utterances"
        items={activity.utterances}
        empty="Nothing said yet."
        render={(utterance) => <UtteranceItem key={utterance.id} utterance={utterance} />}
      />
      <Section
        title="Dismissed risks"
        items={notes}
        empty="No risky action was dismissed."
        render={(note) => (
          <li key={note.id} className="record activity-utterance dismissed" data-note-id={note.id}>
            <div className="record-main">
              <code className="activity-span">{note.span}</code>
              <span className="record-detail">
                Dismissed: {dismissalText(note.reason)} · {stampText(note.ts)}
              </span>
            </div>
          </li>
        )}
      />
      <Section
        title="Touched files"
        items={activity.touches}
        empty="No files touched."
        render={(touch) => (
          <li key={touch.id} className="record">
            <code>{touch.path}</code>
            <span className="record-detail">
              {touch.tool} · {stampText(touch.ts)}
            </span>
          </li>
        )}
      />
      <Section
        title="Write ledger"
        items={activity.writes}
        empty="No writes recorded."
        render={(write) => (
          <li key={write.id} className="record">
            <code className="activity-span" data-write-kind={write.kind}>
              {writeText(write)}
            </code>
            <span className="record-detail">
              {write.tool}
              {/* A shell row's path is the folder the command ran in. */}
              {write.kind === 'shell' && write.command ? ` in ${write.path}` : null}
              {write.ticket ? (
                <>
                  {' · ticket '}
                  <TicketName names={names} taskId={write.ticket} />
                </>
              ) : null}{' '}
              · {stampText(write.ts)}
            </span>
          </li>
        )}
      />
      <Section
        title="Triggers"
        items={activity.triggers}
        empty="No triggers raised."
        render={(trigger) => (
          <li key={trigger.id} className="record">
            <span className="record-title">{triggerText(trigger.kind)}</span>
            <span className="record-detail">
              <code>{trigger.path}</code>
              {trigger.detail ? ` · ${trigger.detail}` : ''} · {stampText(trigger.ts)}
            </span>
          </li>
        )}
      />
    </div>
  );
}

function SessionActivityView({ sessionId }: { sessionId: string }) {
  const activity = useApiRead<SessionActivity>(sessionActivityKey(sessionId), sessionActivityPath(sessionId), {
    refetchInterval: kActivityPollMs,
  });
  return (
    <QueryState query={activity} what="session activity">
      {(value) => <SessionDetail activity={value} />}
    </QueryState>
  );
}

function ProjectActivity({ projectId }: { projectId: string }) {
  const sessions = useApiRead<{ sessions: AgentSessionRecord[] }>(agentSessionsKey(projectId), agentSessionsPath(projectId), {
    refetchInterval: kActivityPollMs,
  });
  const [chosen, setChosen] = useState<string | null>(null);
  return (
    <QueryState query={sessions} what="agent sessions">
      {({ sessions: list }) => {
        if (list.length === 0) {
          return (
            <EmptyState title="No agent sessions yet">
              Sessions appear once an agent with Kestrune's hooks installed works in this project.
            </EmptyState>
          );
        }
        const selected = list.find((s) => s.id === chosen)?.id ?? list[0].id;
        return (
          <div className="activity-layout">
            <Card title="Sessions">
              <SessionList sessions={list} selected={selected} onSelect={setChosen} />
            </Card>
            <Card title="Session activity">
              <SessionActivityView sessionId={selected} />
            </Card>
          </div>
        );
      }}
    </QueryState>
  );
}

export default function ActivityPanel() {
  const selection = useSelectedProject();
  return (
    <div className="panel">
      <PanelHeader title="Activity" subtitle="What the agents' sessions did in this project, newest first." />
      {selection.id ? <ProjectActivity projectId={selection.id} /> : <NeedsProject what="agent activity" />}
    </div>
  );
}

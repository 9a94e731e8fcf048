// One change opened from the Changes panel: who made it, in which session, for which ticket and
// commit, its provenance class as stored, and its diff where the program still knows the content
// (otherwise why not, in the program's words).
import { agentSessionsKey, agentSessionsPath, type AgentSessionRecord } from '../activity';
import './changes.css';
import { changeAuthor, changeDiffKey, changeDiffPath, diffBaseText, diffLines, type ChangeDiff } from '../change_detail';
import { changeTime, changeVerb, type ObservedChange, provenanceLabel } from '../changes';
import { QueryState, Row } from '../common';
import { useApiRead } from '../queries';

function DiffView({ diff }: { diff: ChangeDiff }) {
  if (!diff.known) {
    return (
      <p className="muted small change-diff-unknown" data-diff="unknown">
        No diff: {diff.reason}
      </p>
    );
  }
  const lines = diffLines(diff.patch);
  return (
    <div className="stack" data-diff="known">
      <p className="muted small">{diffBaseText(diff.base)}</p>
      {lines.length === 0 ? <p className="muted small">The content did not change.</p> : null}
      {lines.length > 0 ? (
        <pre className="change-diff" aria-label={`Diff of ${diff.file_path}`}>
          {lines.map((line, index) => (
            <span key={index} className={`diff-line diff-${line.kind}`}>
              {line.text}
              {'\n'}
            </span>
          ))}
        </pre>
      ) : null}
      {diff.truncated ? <p className="muted small">The diff is cut here: it is longer than the page shows.</p> : null}
    </div>
  );
}

export function ChangeDetail({ change }: { change: ObservedChange }) {
  const sessions = useApiRead<{ sessions?: AgentSessionRecord[] }>(
    agentSessionsKey(change.project_id),
    change.session_id ? agentSessionsPath(change.project_id) : null,
    { fresh: true },
  );
  // The working file may have changed since the diff was last read.
  const diff = useApiRead<ChangeDiff>(changeDiffKey(change.id), changeDiffPath(change.id), { fresh: true });
  return (
    <section className="stack change-detail" aria-label={`Change to ${change.file_path}`}>
      <div className="change-detail-rows">
        <Row label="File">
          <code>{change.file_path}</code> {changeVerb(change.change_type)}
          {change.old_file_path ? ` from ${change.old_file_path}` : ''}
        </Row>
        <Row label="When">{changeTime(change.timestamp)}</Row>
        <Row label="Author">{changeAuthor(change, sessions.data?.sessions ?? [])}</Row>
        <Row label="Session">{change.session_id ? <code>{change.session_id}</code> : 'none'}</Row>
        <Row label="Ticket">{change.matched_task_id ? <code>{change.matched_task_id}</code> : 'none'}</Row>
        <Row label="Commit">{change.git_commit_hash ? <code>{change.git_commit_hash}</code> : 'not committed when recorded'}</Row>
        <Row label="Provenance">
          {provenanceLabel(change.provenance_class)} <span className="muted">(stored as <code>{change.provenance_class}</code>)</span>
        </Row>
        <Row label="Review">{change.user_action}</Row>
      </div>
      <QueryState query={diff} what="the diff">
        {(answer) => (answer ? <DiffView diff={answer} /> : null)}
      </QueryState>
    </section>
  );
}

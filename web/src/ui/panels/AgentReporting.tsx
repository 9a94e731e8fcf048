// Whether a connected agent reports: the files Kestrune keeps for it and when one of its hook
// commands last reached the program. An agent that is connected but never heard from is the case
// this is for, so it says so plainly.
import { StatusDot } from '../common';
import './agent_reporting.css';

// The agents list follows hook calls only by asking again.
export const kAgentReportRefreshMs = 10_000;

export function AgentReport({ name, files, lastHookAt }: { name: string; files: string[]; lastHookAt: string | null }) {
  return (
    <div className="agent-report">
      <ul className="agent-files" aria-label={`${name} files`}>
        {files.map((file) => (
          <li key={file} className="record-detail">
            {file}
          </li>
        ))}
      </ul>
      {lastHookAt ? (
        <span className="agent-last-hook">
          <StatusDot tone="ok" /> Last hook call <time dateTime={lastHookAt}>{new Date(lastHookAt).toLocaleString()}</time>
        </span>
      ) : (
        <span className="agent-last-hook">
          <StatusDot tone="warn" /> No hook call received yet
        </span>
      )}
    </div>
  );
}

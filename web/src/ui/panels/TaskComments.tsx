// A task's comments, oldest first. The developer's comments and the agents' are told apart: an
// agent's names the session it came from, as the agent gave it (shown as text, never markup).
// A new comment is the developer's: it is sent with the page's UI capability, without which the
// program records it as an agent's.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { type FormEvent, useState } from 'react';
import { apiErrorMessage } from '../../api/errors';
import { useServices } from '../../services';
import { QueryState } from '../common';
import { useApiRead } from '../queries';

export interface TaskComment {
  id: string;
  task_id: string;
  author_kind: 'human' | 'agent';
  author_detail: string;
  body: string;
  created_at: string;
}

const kMaxBodyBytes = 10000;

export function commentsKey(taskId: string) {
  return ['task-comments', taskId] as const;
}

// Who wrote it, as the list shows it.
export function commentAuthor(comment: TaskComment): string {
  if (comment.author_kind === 'human') return comment.author_detail ? `You (${comment.author_detail})` : 'You';
  return comment.author_detail ? `Agent · ${comment.author_detail}` : 'Agent';
}

function CommentItem({ comment }: { comment: TaskComment }) {
  return (
    <li className={`task-comment ${comment.author_kind}`} data-comment-id={comment.id} data-author-kind={comment.author_kind}>
      <div className="task-comment-head">
        <span className={`chip ${comment.author_kind === 'agent' ? 'agent-chip' : 'human-chip'}`}>
          {comment.author_kind === 'agent' ? 'Agent' : 'Human'}
        </span>{' '}
        <span className="small">{commentAuthor(comment)}</span>{' '}
        <time className="muted small" dateTime={comment.created_at}>
          {new Date(comment.created_at).toLocaleString()}
        </time>
      </div>
      <p className="task-comment-body">{comment.body}</p>
    </li>
  );
}

export function TaskComments({ taskId }: { taskId: string }) {
  const { api } = useServices();
  const client = useQueryClient();
  const path = `/api/v1/internal/task/${encodeURIComponent(taskId)}/comments`;
  const comments = useApiRead<{ comments: TaskComment[] }>(commentsKey(taskId), path);
  const [body, setBody] = useState('');
  const post = useMutation({
    mutationFn: (text: string) => api.requestWithCapability<TaskComment>('POST', path, { body: { body: text }, expected: [400, 404] }),
    onSuccess: () => setBody(''),
    onSettled: () => void client.invalidateQueries({ queryKey: commentsKey(taskId) }),
  });
  const tooLong = new TextEncoder().encode(body).length > kMaxBodyBytes;
  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (body.trim() === '' || tooLong) return;
    post.mutate(body);
  };
  return (
    <section className="task-comments" aria-label="Comments" data-task-comments={taskId}>
      <QueryState query={comments} what="comments">
        {(value) =>
          !value || value.comments.length === 0 ? (
            <p className="muted small">No comments yet.</p>
          ) : (
            <ul className="task-comment-list">
              {value.comments.map((comment) => (
                <CommentItem key={comment.id} comment={comment} />
              ))}
            </ul>
          )
        }
      </QueryState>
      <form className="task-comment-form" aria-label="Add comment" onSubmit={submit}>
        <textarea
          className="input"
          aria-label="Comment"
          placeholder="Add a comment"
          value={body}
          onChange={(event) => setBody(event.target.value)}
        />
        {tooLong ? <p className="inline-error">A comment is at most {kMaxBodyBytes} bytes.</p> : null}
        <button type="submit" className="button secondary" disabled={post.isPending || body.trim() === '' || tooLong}>
          Comment
        </button>
      </form>
      {post.error ? (
        <p className="inline-error" role="alert">
          {apiErrorMessage(post.error)}
        </p>
      ) : null}
    </section>
  );
}

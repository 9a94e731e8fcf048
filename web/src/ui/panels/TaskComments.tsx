// A task's comments. Placeholder: the comments view replaces this file with the list and the form.
export function TaskComments({ taskId }: { taskId: string }) {
  return (
    <p className="muted small" data-task-comments={taskId}>
      Comments will appear here.
    </p>
  );
}

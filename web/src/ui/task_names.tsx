// Tickets by name: the views that store a task's id (receipts, changes, agent activity) show the
// task's name, with the id in its title, and the id itself only while no name is known. The names
// are read again when the program announces a task or phase change.
import { useQuery } from '@tanstack/react-query';
import { taskNamesKey } from '../live/families';
import { useServices } from '../services';
import type { BoardPhase, BoardTask } from './board';

export function useTaskNames(projectId: string | null): Map<string, string> {
  const { api } = useServices();
  const names = useQuery({
    queryKey: taskNamesKey(projectId ?? ''),
    enabled: projectId !== null,
    queryFn: async () => {
      const internal = '/api/v1/internal';
      const phases = await api.readAllPages<BoardPhase>(`${internal}/project/${encodeURIComponent(projectId!)}/phases`);
      const lists = await Promise.all(phases.map((phase) => api.readAllPages<BoardTask>(`${internal}/phase/${encodeURIComponent(phase.id)}/tasks`)));
      return new Map(lists.flat().map((task) => [task.id, task.name]));
    },
  });
  return names.data ?? new Map();
}

export function TicketName({ names, taskId }: { names: Map<string, string>; taskId: string }) {
  const name = names.get(taskId);
  return name ? <span title={taskId}>{name}</span> : <code>{taskId}</code>;
}

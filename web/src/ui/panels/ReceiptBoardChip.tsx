// A ticket's colour and reason on the receipt board, beside its card. Tickets without a receipt
// have none. The board is read once per project and shared by every card.
import './verdict.css';
import { useApiRead } from '../queries';
import { boardReasonLabel, ticketOf, type BoardTicket } from '../verdict';

export function ReceiptBoardChip({ projectId, taskId }: { projectId: string; taskId: string }) {
  const board = useApiRead<{ tickets: BoardTicket[] }>(
    ['board-state', projectId],
    projectId ? `/api/v1/internal/receipts/board-state?project_id=${encodeURIComponent(projectId)}` : null,
    { expected: [404] },
  );
  const ticket = ticketOf(board.data?.tickets, taskId);
  if (!ticket) return null;
  return (
    <span className={`chip board-state ${ticket.state}`} data-board-state={ticket.state} data-board-reason={ticket.reason}>
      {boardReasonLabel(ticket.reason)}
    </span>
  );
}

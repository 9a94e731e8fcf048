// How the MCP server's supervision status reads in the window.
import type { SidecarStatus } from '../services';

export function sidecarLabel(status: SidecarStatus | null): string {
  switch (status?.status) {
    case 'running':
    case 'healthy':
      return 'Running';
    case 'starting':
      return 'Starting';
    case 'restarting':
      return 'Restarting';
    case 'stopped':
      return 'Stopped';
    case 'failed':
    case 'crashed':
      return 'Failed';
    case undefined:
    case '':
      return 'Unknown';
    default: {
      const text = status?.status ?? '';
      return text.charAt(0).toUpperCase() + text.slice(1);
    }
  }
}

export function sidecarTone(status: SidecarStatus | null): 'ok' | 'warn' | 'bad' | 'idle' {
  switch (status?.status) {
    case 'running':
    case 'healthy':
      return 'ok';
    case 'starting':
    case 'restarting':
      return 'warn';
    case 'failed':
    case 'crashed':
      return 'bad';
    default:
      return 'idle';
  }
}

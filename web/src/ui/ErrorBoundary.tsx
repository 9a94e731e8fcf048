// A render error inside a panel shows what failed in the panel's place, with a way to try again,
// instead of taking the whole window down.
import { Component, type ContextType, type ErrorInfo, type ReactNode } from 'react';
import { log } from '../log/log';
import { ServicesContext } from '../services';

interface State {
  error: Error | null;
  componentStack: string | null;
}

let nextEventId = 1;

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  static override contextType = ServicesContext;
  declare context: ContextType<typeof ServicesContext>;
  override state: State = { error: null, componentStack: null };

  static getDerivedStateFromError(error: Error): Partial<State> {
    return { error };
  }

  override componentDidCatch(error: Error, info: ErrorInfo): void {
    const eventId = `render-${Date.now().toString(36)}-${nextEventId++}`;
    this.context?.crash.capture(error, 'render', { component_stack: info.componentStack ?? '' });
    log('error', 'ui::error_boundary', 'unhandled render error', { error: error.message, eventId });
    this.setState({ componentStack: info.componentStack ?? null });
  }

  override render(): ReactNode {
    const { error, componentStack } = this.state;
    if (!error) return this.props.children;
    return (
      <div className="error-panel" role="alert">
        <h2>Couldn't load this view</h2>
        <p className="muted">Retry or check the logs.</p>
        <pre className="error-message">{error.message}</pre>
        {componentStack ? (
          <details>
            <summary>Component stack</summary>
            <pre className="error-stack">{componentStack.trim()}</pre>
          </details>
        ) : null}
        <button type="button" className="button" onClick={() => this.setState({ error: null, componentStack: null })}>
          Try again
        </button>
      </div>
    );
  }
}

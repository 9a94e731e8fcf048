// A render error inside a panel shows what failed in the panel's place, with a way to try again,
// instead of taking the whole window down. A view whose code did not arrive because the program
// is not answering says so, and loads by itself once the program is back.
import { Component, type ContextType, type ErrorInfo, type ReactNode, useEffect, useRef } from 'react';
import { log } from '../log/log';
import { ServicesContext, type Services } from '../services';
import { useObservable } from './store';
import { retryFailedViews, ViewLoadError } from './view_loader';

interface State {
  error: Error | null;
  componentStack: string | null;
}

let nextEventId = 1;

export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  static override contextType = ServicesContext;
  declare context: ContextType<typeof ServicesContext>;
  override state: State = { error: null, componentStack: null };

  constructor(props: { children: ReactNode }) {
    super(props);
    // A panel opened (again) is a new attempt at the views whose code failed to arrive before.
    retryFailedViews();
  }

  private readonly tryAgain = () => {
    retryFailedViews();
    this.setState({ error: null, componentStack: null });
  };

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
    if (error instanceof ViewLoadError && this.context) {
      return <ViewLoadFailure services={this.context} error={error} onRetry={this.tryAgain} />;
    }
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
        <button type="button" className="button" onClick={this.tryAgain}>
          Try again
        </button>
      </div>
    );
  }
}

// A view's code that did not arrive: while the program does not answer that is the reason, and
// its return brings the view; otherwise the fetch's own error.
function ViewLoadFailure({ services, error, onRetry }: { services: Services; error: ViewLoadError; onRetry: () => void }) {
  const { programReachable } = useObservable(services.shell);
  const wasDown = useRef(!programReachable);
  useEffect(() => {
    if (!programReachable) wasDown.current = true;
    else if (wasDown.current) onRetry();
  }, [programReachable, onRetry]);
  if (!programReachable) {
    return (
      <div className="error-panel waiting-for-program" role="alert">
        <h2>Kestrune is not answering</h2>
        <p className="muted">This view's code comes from Kestrune; it loads once Kestrune is back.</p>
        <button type="button" className="button" onClick={onRetry}>
          Try again
        </button>
      </div>
    );
  }
  return (
    <div className="error-panel" role="alert">
      <h2>Couldn't load this view</h2>
      <p className="muted">Retry or check the logs.</p>
      <pre className="error-message">{error.message}</pre>
      <button type="button" className="button" onClick={onRetry}>
        Try again
      </button>
    </div>
  );
}

import { Component, type ErrorInfo, type ReactNode } from 'react';
import { Button, Card } from '../components';

interface State {
  error: Error | null;
}

/** Catches a failure while drawing anything below it and offers a way back. */
export class RenderErrorBoundary extends Component<{ children?: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error instanceof Error ? error : new Error(String(error)) };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Kivo render error:', error, info.componentStack);
  }

  render() {
    const { error } = this.state;
    if (error === null) return this.props.children;
    return (
      <div className="flex min-h-full items-center justify-center bg-paper p-6">
        <Card className="w-full max-w-[512px] p-6">
          <h1 className="text-title font-semibold text-ink-900">Something went wrong on this screen</h1>
          <p className="mt-2 text-small text-ink-700">
            Kivo hit an unexpected error while drawing this page. Your quotation is still held in memory — reloading is
            safe, and anything you had saved as a draft is untouched.
          </p>
          <pre className="mt-3 max-h-[160px] overflow-auto rounded-md border border-rule bg-paper-subtle p-3 font-mono text-caption text-ink-700 scroll-thin">
            {error.message}
          </pre>
          <div className="mt-4 flex gap-2">
            <Button variant="primary" onClick={() => this.setState({ error: null })}>
              Try again
            </Button>
            <Button onClick={() => window.location.reload()}>Reload</Button>
          </div>
        </Card>
      </div>
    );
  }
}

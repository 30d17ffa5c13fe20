import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { App } from './app/app';
import { RenderErrorBoundary } from './app/render-error-boundary';
import { ToastProvider } from './components';
import './styles/index.css';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <RenderErrorBoundary>
      <ToastProvider>
        <App />
      </ToastProvider>
    </RenderErrorBoundary>
  </StrictMode>,
);

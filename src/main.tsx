// Load order: the bridge shim, then the HTTP client, then the root screen.
import './core/installBridge';
import './core/apiClient';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './index.css';
import { RootScreen } from './core/RootScreen';

export function mountWebClient(): void {
  const element = document.getElementById('root');
  if (!element) return;
  createRoot(element).render(
    <StrictMode>
      <RootScreen />
    </StrictMode>,
  );
}

mountWebClient();

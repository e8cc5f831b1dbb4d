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

import { apiErrorMessage } from '../core/apiClient';
import type { Notice } from './types';

/** The failure text of a screen: the service's message when it sent one, else the screen's own. */
export function errorNotice(failure: unknown, fallback: string): Notice {
  return { text: apiErrorMessage(failure, fallback), type: 'error' };
}

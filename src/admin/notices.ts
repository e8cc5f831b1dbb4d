import { apiErrorMessage } from '../core/apiClient';
import type { Notice } from './types';

export const emptyNotice: Notice = { text: '', type: '' };

export function successNotice(text: string): Notice {
  return { text, type: 'success' };
}

/** The failure text of a screen: the service's message when it sent one, else the screen's own. */
export function errorNotice(failure: unknown, fallback: string): Notice {
  return { text: apiErrorMessage(failure, fallback), type: 'error' };
}

/**
 * Runs one action of a screen and reports it: the notice is cleared first, then shows `texts.success`
 * once the action has finished, or the failure's text (`texts.failure` when the service sent none).
 */
export async function runWithNotice(
  onNotice: (notice: Notice) => void,
  texts: { success: string; failure: string },
  action: () => Promise<void>,
): Promise<void> {
  onNotice(emptyNotice);
  try {
    await action();
    onNotice(successNotice(texts.success));
  } catch (failure) {
    onNotice(errorNotice(failure, texts.failure));
  }
}

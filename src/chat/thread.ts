// Pure helpers over the message thread: the identity of a message, the messages the client makes
// itself, and where the reports of failed sends stand in a thread.
import { textOf } from './conversations';
import type { ChatMessage } from './types';

export function nowIso(): string {
  return new Date().toISOString();
}

let localCount = 0;

/** A message the client makes itself, with a local id of its own and the current time. */
export function localMessage(role: ChatMessage['role'], content: string): ChatMessage {
  localCount += 1;
  return { role, content, createdAt: nowIso(), localId: `local-${localCount}` };
}

/** A message's identity: the service's `_id`, else the client's local id; empty for neither. */
export function messageKey(message: ChatMessage): string {
  return textOf(message._id) || textOf(message.localId);
}

/**
 * Whether two messages are one stored message: the same `_id` when both carry one, else the same
 * role, text and time.
 */
export function isSameMessage(a: ChatMessage, b: ChatMessage): boolean {
  const idA = textOf(a._id);
  const idB = textOf(b._id);
  if (idA !== '' && idB !== '') return idA === idB;
  return a.role === b.role && a.content === b.content && a.createdAt === b.createdAt;
}

/**
 * The thread with a message of the service appended, unless the thread already shows it (a reload
 * of the thread can bring a stored message before the answer that carries it arrives).
 */
export function withMessageOnce(thread: ChatMessage[], message: ChatMessage): ChatMessage[] {
  return thread.some((shown) => isSameMessage(shown, message)) ? thread : [...thread, message];
}

/**
 * The thread once the service has named the stored copy of a message the client showed with a local
 * id: the local message takes the stored `_id`, or goes when a reload already shows the stored copy.
 */
export function withStoredSend(thread: ChatMessage[], localId: string, storedId: string): ChatMessage[] {
  const index = thread.findIndex((message) => message.localId === localId);
  if (index < 0) return thread;
  const copy = [...thread];
  if (thread.some((message) => message._id === storedId)) copy.splice(index, 1);
  else copy[index] = { ...thread[index], _id: storedId };
  return copy;
}

/** A failed send as the thread shows it until the workspace leaves its conversation. */
export interface SendFailure {
  /**
   * The identity (`messageKey`) of the message it stands after: the stored message when the service
   * stored it, else the message that was last in the thread when it was sent; null for the start,
   * and empty for a message without identity (the report then goes to the end).
   */
  after: string | null;
  /** The key of the conversation the message went to; empty when nothing was selected and the service stored nothing. */
  conversation: string;
  /** The "system" report, preceded by the user's own message when the service did not store it. */
  messages: ChatMessage[];
}

/**
 * The thread with the messages of each failed send placed after the message it stands after (at the
 * end when the thread no longer holds that message), in the order the sends failed. Messages of the
 * failures that the thread already holds are moved, not repeated.
 */
export function withSendFailures(thread: ChatMessage[], failures: SendFailure[]): ChatMessage[] {
  if (failures.length === 0) return thread;
  const placed = new Set(failures.flatMap((failure) => failure.messages.map(messageKey)));
  const result = thread.filter((message) => !placed.has(messageKey(message)));
  for (const failure of failures) {
    let at = 0;
    if (failure.after !== null) {
      const anchor = failure.after === '' ? -1 : result.findIndex((message) => messageKey(message) === failure.after);
      at = anchor < 0 ? result.length : anchor + 1;
    }
    result.splice(at, 0, ...failure.messages);
  }
  return result;
}

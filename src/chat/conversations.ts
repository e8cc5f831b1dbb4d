// Pure helpers over the chat records: keys, titles, the board's filter, assignees and card times.
import type { AssigneeFilter, AssigneeRef, Attendant, Conversation } from './types';

/** A text field's value, or the empty text when it is missing or not a string. */
export function textOf(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/**
 * A received conversation with its key filled in (`conversationId`, else `_id`): the item itself when
 * it carries its key already (a list of thousands is received at every reload), else a copy.
 */
export function withConversationKey(item: Conversation): Conversation {
  const key = textOf(item.conversationId);
  return key !== '' ? item : { ...item, conversationId: item._id };
}

/** The board state of a conversation: a missing or empty status counts as "new". */
export function statusOf(conversation: Conversation): string {
  const status = textOf(conversation.status);
  return status !== '' ? status : 'new';
}

/** The id of an assignee reference: the string itself or the embedded attendant's `_id`. */
export function assigneeIdOf(ref: AssigneeRef): string | null {
  if (ref === null || ref === undefined) return null;
  if (typeof ref === 'string') return ref;
  return typeof ref._id === 'string' ? ref._id : null;
}

/** The contact's name, or "Lead #" with the last four characters of the key. */
export function conversationTitle(conversation: Conversation): string {
  const name = textOf(conversation.contactName);
  if (name !== '') return name;
  const key = textOf(conversation.conversationId) || textOf(conversation._id);
  return `Lead #${key.slice(-4)}`;
}

/** The board's list: search over name, phone and last message (case folded), then the assignee filter. */
export function filterConversations(
  conversations: Conversation[],
  searchText: string,
  assigneeFilter: AssigneeFilter,
  currentUserId: string | null,
): Conversation[] {
  const search = searchText.trim().toLowerCase();
  return conversations.filter((conversation) => {
    if (search !== '') {
      const fields = [conversation.contactName, conversation.contactPhone, conversation.lastMessage];
      if (!fields.some((field) => textOf(field).toLowerCase().includes(search))) return false;
    }
    const assigneeId = assigneeIdOf(conversation.assignedTo);
    switch (assigneeFilter) {
      case 'all':
        return true;
      case 'mine':
        return currentUserId !== null && assigneeId === currentUserId;
      case 'unassigned':
        return assigneeId === null || assigneeId === '';
      default:
        return assigneeId === assigneeFilter;
    }
  });
}

/** The attendant a conversation is assigned to: the embedded one, or the listed one with that `_id`. */
export function resolveAssignee(conversation: Conversation, attendants: Attendant[]): Attendant | undefined {
  const ref = conversation.assignedTo;
  if (typeof ref === 'object' && ref !== null) return ref;
  if (typeof ref !== 'string') return undefined;
  return attendants.find((attendant) => attendant._id === ref);
}

// One formatter for every card: building one is far dearer than formatting with it.
const cardTimeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit' });

/** Local time of day (hour and minute) of the last message, else of the last change; empty without one. */
export function formatCardTime(conversation: Conversation): string {
  const value = textOf(conversation.lastMessageAt) || textOf(conversation.updatedAt);
  if (value === '') return '';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return '';
  return cardTimeFormat.format(date);
}

/**
 * The conversations of each board state, in list order, in one pass over the list. A group that holds
 * the same records in the same order as in `previous` is that previous list itself, so that a column
 * whose cards did not change is not drawn again.
 */
export function groupByStatus(
  conversations: Conversation[],
  previous: Map<string, Conversation[]> = new Map(),
): Map<string, Conversation[]> {
  const groups = new Map<string, Conversation[]>();
  for (const conversation of conversations) {
    const status = statusOf(conversation);
    const group = groups.get(status);
    if (group) group.push(conversation);
    else groups.set(status, [conversation]);
  }
  for (const [status, group] of groups) {
    const before = previous.get(status);
    if (before?.length === group.length && before.every((record, i) => record === group[i])) groups.set(status, before);
  }
  return groups;
}

/** Path of the history of one conversation; the key is encoded as a query value. */
export function historyPath(key: string): string {
  return `/chat/history?conversationId=${encodeURIComponent(key)}`;
}

/** Path of one conversation; the key is encoded as a path segment. */
export function conversationPath(key: string): string {
  return `/chat/conversations/${encodeURIComponent(key)}`;
}

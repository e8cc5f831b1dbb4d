// Chat records exchanged with the chat service, and the workspace's own value types.

export type ConversationStatus = 'new' | 'in_progress' | 'waiting' | 'resolved';

export type AttendantType = 'bot' | 'human';

/** An attendant embedded by the service: at least its id and name. */
export interface AssigneeObject {
  _id: string;
  name: string;
  [field: string]: unknown;
}

/** Unassigned (null or missing), an attendant's `_id`, or the attendant itself. */
export type AssigneeRef = string | AssigneeObject | null | undefined;

export interface Conversation {
  _id: string;
  /** Always set once received: a missing or empty key is replaced with `_id`. */
  conversationId: string;
  contactName?: string | null;
  contactPhone?: string | null;
  lastMessage?: string | null;
  lastMessageAt?: string | null;
  updatedAt?: string | null;
  /** Kept as received: a value outside the four known ones places the card in no column. */
  status?: ConversationStatus | string | null;
  attendantType?: AttendantType | string | null;
  assignedTo?: AssigneeRef;
  [field: string]: unknown;
}

export interface Attendant {
  _id: string;
  name: string;
}

/** Body of a conversation update: exactly one member. */
export type ConversationPatch =
  | { status: ConversationStatus }
  | { attendantType: AttendantType }
  | { assignedTo: string | null };

export type MessageRole = 'user' | 'assistant' | 'system';

export interface ChatMessage {
  /** The service's record id; missing on the messages the client makes itself. */
  _id?: string;
  /** The client's own id of a message it made itself (never sent). */
  localId?: string;
  role: MessageRole | string;
  content: string;
  createdAt: string;
}

export interface SendMessageRequest {
  message: string;
  conversationId?: string;
}

export interface SendMessageReply {
  /** The stored message's record id, when the service sends it. */
  _id?: string;
  conversationId: string;
  role: MessageRole | string;
  content: string;
  createdAt: string;
}

export type WorkspaceView = 'kanban' | 'chat';

/**
 * The end of the thread, after its last message: `scrollIntoView` brings the end of the thread (the
 * last message, or the pending bubble) into view, also when the thread has not drawn those rows yet.
 */
export type ThreadEndMarker = Pick<HTMLElement, 'scrollIntoView'>;

/** "all", "mine", "unassigned" or an attendant's `_id`. */
export type AssigneeFilter = string;

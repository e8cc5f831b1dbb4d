// The chat workspace's state, its operations against the chat service and its four effects.
import { useCallback, useEffect, useMemo, useRef, useState, type FormEvent } from 'react';
import type { Socket } from 'socket.io-client';
import { isAxiosError } from 'axios';
import { flushSync } from 'react-dom';
import {
  apiClient,
  apiErrorMessage,
  defaultBackendUrl,
  getAuthToken,
  getBackendBaseUrl,
  type BackendErrorBody,
} from '../core/apiClient';
import { readStoredUser } from '../core/session';
import { conversationPath, filterConversations, historyPath, textOf, withConversationKey } from './conversations';
import { mergeById } from './merge';
import { openRealtimeChannel, type RealtimeHandshakeAuth } from './realtimeChannel';
import { ReloadGate, reloadRequestTimeoutMs } from './reloadGate';
import {
  localMessage,
  messageKey,
  nowIso,
  withMessageOnce,
  withSendFailures,
  withStoredSend,
  type SendFailure,
} from './thread';
import type {
  AssigneeFilter,
  Attendant,
  ChatMessage,
  Conversation,
  ConversationPatch,
  SendMessageReply,
  SendMessageRequest,
  ThreadEndMarker,
  WorkspaceView,
} from './types';

function isEmptyBody(body: unknown): boolean {
  return body === undefined || body === null || body === '';
}

const conversationKeyOf = (conversation: Conversation) => conversation.conversationId;
const attendantKeyOf = (attendant: Attendant) => textOf(attendant._id);

/** The stored message (`_id`, and its conversation) that a failure answer of POST "/chat/message" names. */
function storedSendOf(error: unknown): { storedId: string; conversationId: string } {
  const body = isAxiosError<BackendErrorBody>(error) ? error.response?.data : undefined;
  if (typeof body !== 'object' || body === null) return { storedId: '', conversationId: '' };
  return { storedId: textOf(body._id), conversationId: textOf(body.conversationId) };
}

export function useChatWorkspace() {
  const [workspaceView, setWorkspaceView] = useState<WorkspaceView>('kanban');
  const [conversations, setConversations] = useState<Conversation[]>([]);
  const [attendants, setAttendants] = useState<Attendant[]>([]);
  const [selectedConversationId, setSelectedConversationId] = useState('');
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [composerText, setComposerText] = useState('');
  const [isSending, setIsSending] = useState(false);
  const [isLoadingHistory, setIsLoadingHistory] = useState(false);
  const [searchText, setSearchText] = useState('');
  const [assigneeFilter, setAssigneeFilter] = useState<AssigneeFilter>('all');
  const threadEndMarker = useRef<ThreadEndMarker>(null);

  // The selection as it is now, for replies that arrive after it may have changed.
  const selectedRef = useRef('');
  // Guards a second send in the same drawing, before `isSending` shows.
  const sendingRef = useRef(false);
  // Loads are numbered: an older reply never replaces a list or thread after a newer one was drawn,
  // and only the latest history load drives the spinner.
  const listLoadCount = useRef(0);
  const listShown = useRef(0);
  const historyLoadCount = useRef(0);
  const historyShown = useRef(0);
  // Set when an operation that began with nothing selected asks for the list: the first list drawn
  // from a load started after that number selects its first conversation.
  const selectFirstAfterLoad = useRef<number | null>(null);
  // Failed sends of the selected conversation. A reload of the thread would otherwise wipe their
  // reports (and the user's text when the service stored none) within moments, since the service
  // announces every stored message; so they stay, each after the message it belongs to, until
  // another conversation is selected.
  const failures = useRef<SendFailure[]>([]);
  // The composer's text and the thread as last drawn, for the send that reads them.
  const composerRef = useRef('');
  composerRef.current = composerText;
  const messagesRef = useRef<ChatMessage[]>([]);
  messagesRef.current = messages;

  const currentUserId = readStoredUser()?.id ?? null;

  const selectConversation = useCallback((key: string) => {
    selectedRef.current = key;
    failures.current = failures.current.filter((failure) => failure.conversation === key);
    setSelectedConversationId(key);
  }, []);

  /** One load of the list, through listGate. Never rejects: a failure is logged. */
  const fetchConversations = useCallback(async () => {
    const load = ++listLoadCount.current;
    try {
      const reply = await apiClient.get('/chat/conversations', { timeout: reloadRequestTimeoutMs });
      if (load <= listShown.current) return;
      const body: unknown = isEmptyBody(reply.data) ? [] : reply.data;
      if (!Array.isArray(body)) throw new Error('the conversation list is not a list');
      const list = (body as Conversation[]).map(withConversationKey);
      listShown.current = load;
      const selectAfter = selectFirstAfterLoad.current;
      const selectFirst = selectAfter !== null && load > selectAfter;
      if (selectFirst) selectFirstAfterLoad.current = null;
      // What did not change keeps its identity, so that its card and list entry are not drawn again.
      // Drawn in this task: left to React's scheduler, the drawing would wait for a later task, often
      // behind a frame that shows nothing new.
      flushSync(() => {
        setConversations((shown) => mergeById(shown, list, conversationKeyOf));
        if (list.length > 0 && selectFirst) selectConversation(list[0].conversationId);
      });
    } catch (error) {
      console.error('Erro ao carregar conversas:', error);
    }
  }, [selectConversation]);
  const listGate = useMemo(() => new ReloadGate(fetchConversations), [fetchConversations]);

  /**
   * A load of the list that starts after this call (see ReloadGate); resolves when it has ended.
   * `selectionAtStart`: the selection when the operation that asks for it began.
   */
  const loadConversations = useCallback(
    (selectionAtStart: string = selectedRef.current) => {
      if (selectionAtStart === '') selectFirstAfterLoad.current = listLoadCount.current;
      return listGate.request();
    },
    [listGate],
  );

  const loadAttendants = useCallback(async () => {
    try {
      const reply = await apiClient.get('/chat/attendants');
      const list = Array.isArray(reply.data) ? (reply.data as Attendant[]) : [];
      setAttendants((shown) => mergeById(shown, list, attendantKeyOf));
    } catch (error) {
      console.error('Erro ao carregar atendentes:', error);
    }
  }, []);

  /** One load of the selected conversation's history, through historyGate. Never rejects. */
  const fetchHistory = useCallback(async () => {
    const key = selectedRef.current;
    if (key === '') return;
    const load = ++historyLoadCount.current;
    setIsLoadingHistory(true);
    try {
      const reply = await apiClient.get(historyPath(key), { timeout: reloadRequestTimeoutMs });
      // A reply for a conversation that is no longer selected would put one contact's messages
      // under another's header.
      if (key === selectedRef.current && load > historyShown.current) {
        historyShown.current = load;
        const history = Array.isArray(reply.data) ? (reply.data as ChatMessage[]) : [];
        // An unchanged thread stays the same list: nothing is drawn again and nothing scrolls.
        const thread = withSendFailures(history, failures.current);
        // Drawn in this task, with the spinner gone when this is the latest load (see loadConversations).
        flushSync(() => {
          setMessages((shown) => mergeById(shown, thread, messageKey));
          if (load === historyLoadCount.current) setIsLoadingHistory(false);
        });
      }
    } catch (error) {
      console.error('Erro ao carregar histórico:', error);
    } finally {
      if (load === historyLoadCount.current) setIsLoadingHistory(false);
    }
  }, []);
  const historyGate = useMemo(() => new ReloadGate(fetchHistory), [fetchHistory]);

  /** Never rejects: a failure is logged and the list is not reloaded. */
  const updateConversation = useCallback(
    async (key: string, patch: ConversationPatch) => {
      const selectionAtStart = selectedRef.current;
      try {
        await apiClient.patch(conversationPath(key), patch);
      } catch (error) {
        console.error('Erro ao atualizar conversa:', error);
        return;
      }
      await loadConversations(selectionAtStart);
    },
    [loadConversations],
  );

  const startNewConversation = useCallback(() => {
    selectConversation(`conv_${Date.now()}`);
    setMessages([]);
    setWorkspaceView('chat');
  }, [selectConversation]);

  const openConversation = useCallback(
    (key: string) => {
      selectConversation(key);
      setWorkspaceView('chat');
    },
    [selectConversation],
  );

  const sendMessage = useCallback(
    async (event: FormEvent) => {
      event.preventDefault();
      const text = composerRef.current.trim();
      if (text === '' || sendingRef.current) return;
      const sentTo = selectedRef.current;
      // Where the user's message stands should the service never store it: after the message that
      // is last now (its identity; none for an empty thread).
      const last = messagesRef.current.at(-1);
      const after = last === undefined ? null : messageKey(last);
      const own = localMessage('user', text);
      const ownId = own.localId as string;
      setComposerText('');
      setMessages((shown) => [...shown, own]);
      sendingRef.current = true;
      setIsSending(true);
      try {
        const request: SendMessageRequest = sentTo === '' ? { message: text } : { message: text, conversationId: sentTo };
        const reply = await apiClient.post('/chat/message', request);
        const answer = (isEmptyBody(reply.data) ? {} : reply.data) as Partial<SendMessageReply>;
        let target = sentTo;
        if (sentTo === '' && typeof answer.conversationId === 'string' && answer.conversationId !== '') {
          target = answer.conversationId;
          selectConversation(target);
        }
        // The agent's reply joins the thread only while the conversation it belongs to is shown;
        // otherwise it appears with that conversation's history when it is opened again. The service
        // announces the reply when it stores it, so a reloaded thread may already show it.
        if (target === selectedRef.current) {
          const storedId = textOf(answer._id);
          if (answer.role === 'assistant') {
            const assistant: ChatMessage = {
              role: 'assistant',
              content: textOf(answer.content),
              createdAt: typeof answer.createdAt === 'string' ? answer.createdAt : nowIso(),
            };
            if (storedId !== '') assistant._id = storedId;
            setMessages((shown) => withMessageOnce(shown, assistant));
          } else if (answer.role === 'user' && storedId !== '') {
            // The answer is the user's own message as stored.
            setMessages((shown) => withStoredSend(shown, ownId, storedId));
          }
        }
        void loadConversations(sentTo);
      } catch (error) {
        const stored = storedSendOf(error);
        const conversation = sentTo !== '' ? sentTo : stored.conversationId;
        // Shown while the conversation it went to is shown. A send made while nothing was selected
        // reports also once the list that its storing brought has selected its new conversation.
        if (sentTo === selectedRef.current || (conversation !== '' && conversation === selectedRef.current)) {
          const report = localMessage('system', `Erro: ${apiErrorMessage(error, 'Falha ao processar mensagem')}`);
          // Stored: the report follows the stored message, which the reloads show. Not stored: the
          // user's own message stays with it, where it was sent.
          const { storedId } = stored;
          const failure: SendFailure =
            storedId !== ''
              ? { conversation, after: storedId, messages: [report] }
              : { conversation, after, messages: [own, report] };
          failures.current = [...failures.current, failure];
          const list = failures.current;
          setMessages((shown) => withSendFailures(storedId !== '' ? withStoredSend(shown, ownId, storedId) : shown, list));
        }
      } finally {
        sendingRef.current = false;
        setIsSending(false);
      }
    },
    [loadConversations, selectConversation],
  );

  /** The toolbar's refresh: the list, then the attendants, neither awaited. */
  const refresh = useCallback(() => {
    void loadConversations();
    void loadAttendants();
  }, [loadConversations, loadAttendants]);

  // Every event is followed by reloads that start after it; events that come while reloads are in
  // flight share the next ones.
  const handleRealtimeEvent = useCallback(() => {
    void loadConversations();
    if (selectedRef.current !== '') void historyGate.request();
  }, [loadConversations, historyGate]);

  // 1. The real-time channel, reopened at every change of selection.
  useEffect(() => {
    const organizationId = readStoredUser()?.organizationId;
    if (!organizationId) return undefined;
    const baseUrl = getBackendBaseUrl() || defaultBackendUrl;
    let closed = false;
    let socket: Socket | null = null;
    getAuthToken()
      .catch(() => null)
      .then((token) => {
        if (closed) return;
        const auth: RealtimeHandshakeAuth =
          typeof token === 'string' && token !== '' ? { organizationId, token } : { organizationId };
        socket = openRealtimeChannel(baseUrl, auth, handleRealtimeEvent);
      });
    return () => {
      closed = true;
      socket?.disconnect();
    };
  }, [selectedConversationId, handleRealtimeEvent]);

  // 2. The first load.
  useEffect(() => {
    void loadConversations('');
    void loadAttendants();
  }, [loadConversations, loadAttendants]);

  // 3. The selected conversation's history.
  useEffect(() => {
    // At once: the answer of a load in flight for the conversation shown before is no longer drawn.
    if (selectedConversationId !== '') void historyGate.startNow();
    else setMessages([]);
  }, [selectedConversationId, historyGate]);

  // 4. Keep the end of the thread in view.
  useEffect(() => {
    threadEndMarker.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [messages, isSending]);

  const selectedConversation = useMemo(
    () => conversations.find((conversation) => conversation.conversationId === selectedConversationId),
    [conversations, selectedConversationId],
  );
  const boardConversations = useMemo(
    () => filterConversations(conversations, searchText, assigneeFilter, currentUserId),
    [conversations, searchText, assigneeFilter, currentUserId],
  );

  return {
    workspaceView,
    setWorkspaceView,
    conversations,
    boardConversations,
    attendants,
    selectedConversationId,
    selectedConversation,
    messages,
    composerText,
    setComposerText,
    isSending,
    isLoadingHistory,
    searchText,
    setSearchText,
    assigneeFilter,
    setAssigneeFilter,
    threadEndMarker,
    selectConversation,
    openConversation,
    refresh,
    loadConversations,
    loadAttendants,
    updateConversation,
    startNewConversation,
    sendMessage,
  };
}

export type ChatWorkspaceState = ReturnType<typeof useChatWorkspace>;

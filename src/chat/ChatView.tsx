// The chat view: the conversation list, the selected conversation's header, its thread and the composer.
// The list and the thread draw only the rows in their window; a row is drawn again only when its own
// record changes.
import { Bot, LoaderCircle, Phone, Send, User } from 'lucide-react';
import {
  memo,
  useCallback,
  useImperativeHandle,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  useSyncExternalStore,
  type FormEvent,
  type RefObject,
} from 'react';
import { assigneeIdOf, conversationTitle, statusOf, textOf } from './conversations';
import { statusColumns } from './KanbanBoard';
import { holdsLink, MessageContent, picturesOf } from './MessageContent';
import { learnPictureSizes, onPictureSizes, pictureSize, pictureSizesLearned } from './pictureSizes';
import { messageKey } from './thread';
import { useWindowedRows, WindowedRows } from './windowed/WindowedRows';
import type {
  Attendant,
  AttendantType,
  ChatMessage,
  Conversation,
  ConversationPatch,
  ConversationStatus,
  ThreadEndMarker,
} from './types';

interface ChatViewProps {
  conversations: Conversation[];
  attendants: Attendant[];
  selectedConversationId: string;
  selectedConversation: Conversation | undefined;
  messages: ChatMessage[];
  composerText: string;
  isSending: boolean;
  isLoadingHistory: boolean;
  threadEndMarker: RefObject<ThreadEndMarker>;
  onSelectConversation: (key: string) => void;
  onUpdateConversation: (key: string, patch: ConversationPatch) => Promise<void>;
  onComposerTextChange: (text: string) => void;
  onSendMessage: (event: FormEvent) => void;
}

export function ChatView(props: ChatViewProps) {
  const { selectedConversation } = props;
  return (
    <div className="flex-1 min-h-0 flex">
      <ConversationList
        conversations={props.conversations}
        selectedConversationId={props.selectedConversationId}
        onSelectConversation={props.onSelectConversation}
      />
      <div className="flex-1 min-w-0 flex flex-col bg-darkBg">
        {selectedConversation && (
          <ConversationHeader
            conversation={selectedConversation}
            attendants={props.attendants}
            onUpdateConversation={props.onUpdateConversation}
          />
        )}
        <MessageThread
          messages={props.messages}
          isSending={props.isSending}
          isLoadingHistory={props.isLoadingHistory}
          threadEndMarker={props.threadEndMarker}
        />
        <MessageComposer
          selectedConversation={selectedConversation}
          composerText={props.composerText}
          isSending={props.isSending}
          onComposerTextChange={props.onComposerTextChange}
          onSendMessage={props.onSendMessage}
        />
      </div>
    </div>
  );
}

// An entry's height: two lines of fixed line height, its padding and border. Exact, so that an entry
// that enters the list above the window (every new message moves its conversation to the top) shifts
// nothing once measured: a wrong guess would correct the scroll position and draw the list again.
const estimateEntrySize = () => 60;

export const ConversationList = memo(function ConversationList(props: {
  conversations: Conversation[];
  selectedConversationId: string;
  onSelectConversation: (key: string) => void;
}) {
  const { conversations } = props;
  const body = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((index: number) => conversations[index].conversationId, [conversations]);
  const list = useWindowedRows({
    count: conversations.length,
    keyOf,
    scroller: body,
    estimateSize: estimateEntrySize,
    gap: 4,
    paddingStart: 8,
    paddingEnd: 8,
    overscan: 5,
  });
  return (
    <aside className="w-80 shrink-0 flex flex-col bg-darkSidebar border-r border-darkBorder">
      <div className="flex items-center justify-between px-4 py-3 border-b border-darkBorder">
        <h2 className="text-xs font-semibold uppercase tracking-wider text-slate-400">Conversas Ativas</h2>
        <span className="text-xs font-mono text-slate-500">{conversations.length}</span>
      </div>
      <div ref={body} className="flex-1 min-h-0 overflow-y-auto px-2">
        {conversations.length === 0 ? (
          <p className="py-8 text-center text-sm text-slate-500">Nenhuma conversa ainda</p>
        ) : (
          <WindowedRows
            list={list}
            renderRow={(index) => (
              <ConversationEntry
                conversation={conversations[index]}
                selected={conversations[index].conversationId === props.selectedConversationId}
                onSelectConversation={props.onSelectConversation}
              />
            )}
          />
        )}
      </div>
    </aside>
  );
});

const ConversationEntry = memo(function ConversationEntry({
  conversation,
  selected,
  onSelectConversation,
}: {
  conversation: Conversation;
  selected: boolean;
  onSelectConversation: (key: string) => void;
}) {
  const key = conversation.conversationId;
  const look = selected
    ? 'bg-slate-700/70 border-blue-500/50 text-white shadow-md'
    : 'border-transparent text-slate-300 hover:bg-slate-700/30';
  const lastMessage = textOf(conversation.lastMessage);
  return (
    <button
      type="button"
      data-conversation={key}
      aria-current={selected ? 'true' : undefined}
      onClick={() => onSelectConversation(key)}
      className={`w-full text-left px-3 py-2.5 rounded-lg border transition-colors ${look}`}
    >
      <div className="flex items-center justify-between gap-2">
        <span className="text-sm font-semibold truncate">{conversationTitle(conversation)}</span>
        {conversation.attendantType === 'bot' ? (
          <span className="shrink-0 px-1.5 py-0.5 rounded text-[10px] font-semibold bg-emerald-500/15 text-emerald-400">
            IA
          </span>
        ) : (
          <span className="shrink-0 px-1.5 py-0.5 rounded text-[10px] font-semibold bg-blue-500/15 text-blue-400">
            Humano
          </span>
        )}
      </div>
      <p className="mt-0.5 text-xs text-slate-500 truncate">{lastMessage !== '' ? lastMessage : 'Conversa'}</p>
    </button>
  );
});

// The header's status select names "resolved" shorter than the board's column.
const statusOptions = statusColumns.map((column) => ({
  value: column.id,
  label: column.id === 'resolved' ? 'Resolvido' : column.label,
}));

const selectLook = 'py-1.5 px-2 rounded-md bg-darkBg border border-darkBorder text-xs text-slate-200';

export const ConversationHeader = memo(function ConversationHeader(props: {
  conversation: Conversation;
  attendants: Attendant[];
  onUpdateConversation: (key: string, patch: ConversationPatch) => Promise<void>;
}) {
  const { conversation } = props;
  const key = conversation.conversationId;
  const name = textOf(conversation.contactName);
  const phone = textOf(conversation.contactPhone);
  const attendantType = textOf(conversation.attendantType) || 'bot';
  const update = (patch: ConversationPatch) => void props.onUpdateConversation(key, patch);
  return (
    <header className="shrink-0 flex items-center justify-between gap-4 px-6 py-3 bg-darkSidebar/70 border-b border-darkBorder">
      <div className="flex items-center gap-3 min-w-0">
        <div className="w-9 h-9 shrink-0 rounded-full bg-slate-700 flex items-center justify-center text-sm font-semibold text-slate-100">
          {name !== '' ? Array.from(name)[0] : '#'}
        </div>
        <div className="min-w-0">
          <h2 className="text-sm font-semibold text-slate-100 truncate">{conversationTitle(conversation)}</h2>
          {phone !== '' && (
            <p className="flex items-center gap-1 text-xs text-slate-400">
              <Phone className="w-3 h-3" />
              {phone}
            </p>
          )}
        </div>
      </div>
      <div className="flex items-center gap-2">
        <select
          aria-label="Status"
          value={statusOf(conversation)}
          onChange={(event) => update({ status: event.target.value as ConversationStatus })}
          className={selectLook}
        >
          {statusOptions.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <select
          aria-label="Atendimento"
          value={attendantType}
          onChange={(event) => update({ attendantType: event.target.value as AttendantType })}
          className={selectLook}
        >
          <option value="bot">🤖 Davrilon IA</option>
          <option value="human">👤 Humano</option>
        </select>
        {conversation.attendantType === 'human' && (
          <select
            aria-label="Atendente"
            value={assigneeIdOf(conversation.assignedTo) ?? ''}
            onChange={(event) => update({ assignedTo: event.target.value === '' ? null : event.target.value })}
            className={selectLook}
          >
            <option value="">Atendente Responsável...</option>
            {props.attendants.map((attendant) => (
              <option key={attendant._id} value={attendant._id}>
                {attendant.name}
              </option>
            ))}
          </select>
        )}
      </div>
    </header>
  );
});

function BubbleAvatar({ tone, icon }: { tone: string; icon: 'user' | 'bot' }) {
  return (
    <div className={`w-8 h-8 shrink-0 rounded-full flex items-center justify-center ${tone}`}>
      {icon === 'user' ? <User className="w-4 h-4 text-white" /> : <Bot className="w-4 h-4 text-white" />}
    </div>
  );
}

// A bubble may be narrower than its longest word or address (a flex item is not, unless told), so
// that the text breaks at its edge; a code block's long lines scroll inside it. The thread itself
// never scrolls sideways.
const bubbleBody = 'min-w-0 p-4 text-sm leading-relaxed [&_pre]:overflow-x-auto';

export const MessageBubble = memo(function MessageBubble({ message }: { message: ChatMessage }) {
  if (message.role === 'user') {
    return (
      <div data-role="user" className="flex flex-row-reverse items-start gap-3 max-w-3xl ml-auto">
        <BubbleAvatar tone="bg-blue-600" icon="user" />
        <div className={`${bubbleBody} rounded-2xl rounded-tr-none bg-blue-600 text-white`}>
          <MessageContent content={message.content} />
        </div>
      </div>
    );
  }
  const system = message.role === 'system';
  const bubble = system
    ? 'rounded-2xl bg-red-900/30 border border-red-500/50 text-red-200'
    : 'rounded-2xl rounded-tl-none bg-darkSidebar border border-darkBorder text-slate-100';
  return (
    <div data-role={system ? 'system' : 'assistant'} className="flex items-start gap-3 max-w-3xl">
      <BubbleAvatar tone={system ? 'bg-red-600' : 'bg-slate-700'} icon="bot" />
      <div className={`${bubbleBody} ${bubble}`}>
        <MessageContent content={message.content} />
      </div>
    </div>
  );
});

export function PendingReplyBubble() {
  return (
    <div data-role="pending" className="flex items-start gap-3 max-w-3xl">
      <BubbleAvatar tone="bg-slate-700" icon="bot" />
      <div className="p-4 rounded-2xl rounded-tl-none bg-darkSidebar border border-darkBorder text-sm leading-relaxed flex items-center gap-2">
        <LoaderCircle className="w-4 h-4 animate-spin text-blue-500" />
        <span className="text-slate-400">Processando resposta...</span>
      </div>
    </div>
  );
}

const estimateBubbleSize = () => 96;
const pendingRowKey = 'pending';
const loadingRowKey = 'loading';

export const MessageThread = memo(function MessageThread(props: {
  messages: ChatMessage[];
  isSending: boolean;
  isLoadingHistory: boolean;
  threadEndMarker: RefObject<ThreadEndMarker>;
}) {
  const { messages, isSending } = props;
  const scroller = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  // Where the rows start inside the scrolling area: below its margin.
  const [listTop, setListTop] = useState(0);
  useLayoutEffect(() => {
    const top = box.current?.offsetTop ?? 0;
    if (top !== listTop) setListTop(top);
  });
  // The spinner's row while the history loads, one row per message (keyed by its identity), then the
  // pending bubble while a send runs. The spinner's row is drawn where the window holds the top of the
  // thread; elsewhere it would lie above the view, and adding it there would only move the scroll
  // position (and set the list scrolling) at every history load. With the thread at its very top it
  // shows above the first message, which moves down by its height; anywhere else the first visible
  // row holds its place.
  const topInWindow = useRef(true);
  const first = props.isLoadingHistory && topInWindow.current ? 1 : 0;
  const keyOf = useCallback(
    (index: number) => {
      const message = index - first;
      if (message < 0) return loadingRowKey;
      return message < messages.length ? messageKey(messages[message]) || `#${message}` : pendingRowKey;
    },
    [messages, first],
  );
  // A message is measured ahead of the view once the sizes of its pictures are known (learning them
  // is started here, for the messages nearest the view first), so that it is measured at its height.
  const picturesLearned = useSyncExternalStore(onPictureSizes, pictureSizesLearned);
  const ready = useCallback(
    (index: number) => {
      const message = messages[index - first];
      if (message === undefined) return true;
      const pictures = picturesOf(message.content);
      learnPictureSizes(pictures);
      return pictures.every((address) => pictureSize(address) !== undefined);
    },
    // A new value of `picturesLearned` asks again about the rows that waited for their pictures.
    [messages, first, picturesLearned],
  );
  const ahead = useMemo(() => ({ ready }), [ready]);
  // The keyboard stops at a message's links; the spinner and the pending bubble hold none.
  const focusable = useCallback(
    (index: number) => {
      const message = messages[index - first];
      return message !== undefined && holdsLink(message.content);
    },
    [messages, first],
  );
  const list = useWindowedRows({
    count: first + messages.length + (isSending ? 1 : 0),
    keyOf,
    scroller,
    estimateSize: estimateBubbleSize,
    gap: 16,
    scrollMargin: listTop,
    overscan: 4,
    ahead,
    focusable,
    heightsKeptAs: 'thread',
    keys: true,
  });
  const { rows } = list;
  topInWindow.current = (rows.getVirtualItems()[0]?.index ?? 0) === 0;
  // The end marker brings the end of the rows into view, rows not drawn yet included.
  useImperativeHandle(
    props.threadEndMarker,
    () => ({
      scrollIntoView: (options?: boolean | ScrollIntoViewOptions) => {
        const smooth = typeof options === 'object' && options.behavior === 'smooth';
        rows.scrollToEnd({ behavior: smooth ? 'smooth' : 'auto' });
      },
    }),
    [rows],
  );
  const renderRow = (index: number) => {
    const message = index - first;
    if (message < 0) return <HistorySpinner />;
    return message < messages.length ? <MessageBubble message={messages[message]} /> : <PendingReplyBubble />;
  };
  return (
    <div ref={scroller} className="relative flex-1 min-h-0 overflow-y-auto p-6 outline-none">
      {messages.length === 0 && !props.isLoadingHistory && (
        <div className="h-full flex flex-col items-center justify-center gap-3 text-slate-500">
          <Bot className="w-12 h-12" strokeWidth={1} />
          <p className="text-sm">Inicie uma nova mensagem ou converse com o contato</p>
        </div>
      )}
      <WindowedRows list={list} offset={listTop} boxRef={box} renderRow={renderRow} />
    </div>
  );
});

// Above the messages still shown while the history loads, as the thread's first row.
function HistorySpinner() {
  return (
    <div className="flex justify-center" aria-busy="true">
      <LoaderCircle className="w-6 h-6 animate-spin text-blue-500" />
    </div>
  );
}

export const MessageComposer = memo(function MessageComposer(props: {
  selectedConversation: Conversation | undefined;
  composerText: string;
  isSending: boolean;
  onComposerTextChange: (text: string) => void;
  onSendMessage: (event: FormEvent) => void;
}) {
  const placeholder =
    props.selectedConversation?.attendantType === 'human'
      ? 'Responder como Atendente Humano...'
      : 'Digite sua mensagem para o Davrilon...';
  const blocked = props.composerText.trim() === '' || props.isSending;
  return (
    <div className="shrink-0 px-6 py-4 bg-darkSidebar/50 border-t border-darkBorder">
      <form onSubmit={props.onSendMessage} className="relative max-w-4xl mx-auto">
        <input
          type="text"
          value={props.composerText}
          onChange={(event) => props.onComposerTextChange(event.target.value)}
          placeholder={placeholder}
          className="w-full pl-4 pr-14 py-3 rounded-xl bg-darkBg border border-darkBorder text-sm text-slate-100 placeholder-slate-500 focus:outline-none focus:border-blue-500"
        />
        <button
          type="submit"
          aria-label="Enviar"
          disabled={blocked}
          className="absolute right-2 top-1/2 -translate-y-1/2 p-2 rounded-lg bg-blue-600 hover:bg-blue-500 text-white disabled:opacity-40 disabled:hover:bg-blue-600"
        >
          <Send className="w-4 h-4" />
        </button>
      </form>
    </div>
  );
});

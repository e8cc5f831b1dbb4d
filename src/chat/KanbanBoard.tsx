// The conversation board: four status columns of cards, moved between columns by drag and drop. Each
// column draws only the cards in its window (and the card being dragged); cards are drawn again only
// when their own conversation changes.
import { ChevronRight, Clock, Sparkles, UserCheck } from 'lucide-react';
import { memo, useCallback, useMemo, useRef, useState, type DragEvent } from 'react';
import { conversationTitle, formatCardTime, groupByStatus, resolveAssignee, textOf } from './conversations';
import type { Attendant, AttendantType, Conversation, ConversationPatch, ConversationStatus } from './types';
import { useWindowedRows, WindowedRows } from './windowed/WindowedRows';

export interface StatusColumn {
  id: ConversationStatus;
  label: string;
  color: string;
  badgeBg: string;
}

export const statusColumns: StatusColumn[] = [
  { id: 'new', label: 'Novo / Triagem', color: 'border-amber-500', badgeBg: 'bg-amber-500/10 text-amber-400' },
  { id: 'in_progress', label: 'Em Atendimento', color: 'border-blue-500', badgeBg: 'bg-blue-500/10 text-blue-400' },
  {
    id: 'waiting',
    label: 'Aguardando Resposta',
    color: 'border-purple-500',
    badgeBg: 'bg-purple-500/10 text-purple-400',
  },
  {
    id: 'resolved',
    label: 'Resolvido / Concluído',
    color: 'border-emerald-500',
    badgeBg: 'bg-emerald-500/10 text-emerald-400',
  },
];

type UpdateConversation = (key: string, patch: ConversationPatch) => Promise<void>;

interface KanbanBoardProps {
  conversations: Conversation[];
  attendants: Attendant[];
  onSelectConversation: (key: string) => void;
  onUpdateConversation: UpdateConversation;
}

const noConversations: Conversation[] = [];

// Drawn again only when its own props change, not at every change of the workspace's other state
// (a history load, for one, toggles its spinner at every real-time event).
export const KanbanBoard = memo(function KanbanBoard({
  conversations,
  attendants,
  onSelectConversation,
  onUpdateConversation,
}: KanbanBoardProps) {
  const [draggedConversationId, setDraggedConversationId] = useState<string | null>(null);
  const dragged = useRef(draggedConversationId);
  dragged.current = draggedConversationId;
  // The columns as last drawn: a column whose cards are the same keeps its list.
  const shownColumns = useRef(new Map<string, Conversation[]>());
  const columns = useMemo(() => groupByStatus(conversations, shownColumns.current), [conversations]);
  shownColumns.current = columns;

  const dropOn = useCallback(
    async (status: ConversationStatus) => {
      const key = dragged.current;
      if (key === null) return;
      await onUpdateConversation(key, { status });
      setDraggedConversationId(null);
    },
    [onUpdateConversation],
  );

  return (
    <div className="flex-1 min-h-0 flex gap-4 p-4 overflow-x-auto bg-darkBg select-none">
      {statusColumns.map((column) => (
        <KanbanColumn
          key={column.id}
          column={column}
          conversations={columns.get(column.id) ?? noConversations}
          attendants={attendants}
          draggedConversationId={draggedConversationId}
          onDragCard={setDraggedConversationId}
          onDropOn={dropOn}
          onSelectConversation={onSelectConversation}
          onUpdateConversation={onUpdateConversation}
        />
      ))}
    </div>
  );
});

interface KanbanColumnProps {
  column: StatusColumn;
  conversations: Conversation[];
  attendants: Attendant[];
  draggedConversationId: string | null;
  onDragCard: (key: string) => void;
  onDropOn: (status: ConversationStatus) => void;
  onSelectConversation: (key: string) => void;
  onUpdateConversation: UpdateConversation;
}

// A card's height before it is measured: the usual card, with a phone line and a two-line last
// message. The closer the guess, the less a card that enters a column moves the others once measured.
const estimateCardSize = () => 193;
const cardGap = 12;

export const KanbanColumn = memo(function KanbanColumn(props: KanbanColumnProps) {
  const { column, conversations, draggedConversationId } = props;
  const body = useRef<HTMLDivElement>(null);
  const keyOf = useCallback((index: number) => conversations[index].conversationId, [conversations]);
  const list = useWindowedRows({
    count: conversations.length,
    keyOf,
    scroller: body,
    estimateSize: estimateCardSize,
    gap: cardGap,
    paddingStart: cardGap,
    paddingEnd: cardGap,
    overscan: 3,
    // The dragged card stays drawn while the column scrolls it out of the window, so that its drag,
    // which the web view runs on that element, goes on.
    keep: draggedConversationId,
  });
  const allowDrop = (event: DragEvent) => event.preventDefault();
  const drop = (event: DragEvent) => {
    event.preventDefault();
    props.onDropOn(column.id);
  };
  return (
    <section
      data-column={column.id}
      onDragOver={allowDrop}
      onDrop={drop}
      className="flex-1 min-w-[280px] max-w-[340px] flex flex-col rounded-xl border border-darkBorder bg-slate-900/40 shadow-lg"
    >
      <header className={`flex items-center justify-between px-4 py-3 border-t-2 rounded-t-xl ${column.color}`}>
        <h3 className="text-sm font-semibold text-slate-200">{column.label}</h3>
        <span data-count className={`px-2 py-0.5 rounded-full text-xs font-medium ${column.badgeBg}`}>
          {conversations.length}
        </span>
      </header>
      <div ref={body} className="flex-1 min-h-0 overflow-y-auto px-3">
        {conversations.length === 0 ? (
          <div className="my-3 h-32 flex items-center justify-center rounded-lg border-2 border-dashed border-darkBorder text-xs text-slate-500">
            Arraste ou receba conversas aqui
          </div>
        ) : (
          <WindowedRows
            list={list}
            renderRow={(index) => (
              <KanbanCard
                conversation={conversations[index]}
                attendants={props.attendants}
                dragged={draggedConversationId === conversations[index].conversationId}
                onDragCard={props.onDragCard}
                onSelectConversation={props.onSelectConversation}
                onUpdateConversation={props.onUpdateConversation}
              />
            )}
          />
        )}
      </div>
    </section>
  );
});

interface KanbanCardProps {
  conversation: Conversation;
  attendants: Attendant[];
  dragged: boolean;
  onDragCard: (key: string) => void;
  onSelectConversation: (key: string) => void;
  onUpdateConversation: UpdateConversation;
}

export const KanbanCard = memo(function KanbanCard({
  conversation,
  attendants,
  dragged,
  onDragCard,
  onSelectConversation,
  onUpdateConversation,
}: KanbanCardProps) {
  const key = conversation.conversationId;
  const assignee = resolveAssignee(conversation, attendants);
  const attendantType = typeof conversation.attendantType === 'string' ? conversation.attendantType : undefined;
  const phone = textOf(conversation.contactPhone);
  const lastMessage = textOf(conversation.lastMessage);
  const look = dragged ? 'opacity-40 border-dashed border-blue-500' : 'border-darkBorder hover:border-slate-500';
  return (
    <article
      data-conversation={key}
      draggable
      onDragStart={() => onDragCard(key)}
      className={`p-3 rounded-lg bg-darkSidebar border cursor-grab active:cursor-grabbing transition-colors ${look}`}
    >
      <div className="flex items-start justify-between gap-2">
        <div className="min-w-0">
          <p className="text-sm font-semibold text-slate-100 truncate">{conversationTitle(conversation)}</p>
          {phone !== '' && <p className="text-xs text-slate-500">{phone}</p>}
        </div>
        <span className="shrink-0 flex items-center gap-1 text-xs text-slate-500">
          <Clock className="w-3 h-3" />
          {formatCardTime(conversation)}
        </span>
      </div>
      <div className="mt-2 px-2 py-1.5 rounded bg-darkBg/60">
        <p className="text-xs text-slate-400 line-clamp-2">{lastMessage !== '' ? lastMessage : 'Nenhuma mensagem recente'}</p>
      </div>
      <div className="mt-3 pt-2 flex items-center justify-between border-t border-darkBorder/60">
        {attendantType === 'bot' ? (
          <span className="flex items-center gap-1 px-2 py-0.5 rounded-full text-[11px] font-medium bg-emerald-500/10 text-emerald-400 border border-emerald-500/20">
            <Sparkles className="w-3 h-3" />
            Davrilon
          </span>
        ) : (
          <span className="flex items-center gap-1 px-2 py-0.5 rounded-full text-[11px] font-medium bg-blue-500/10 text-blue-400 border border-blue-500/20">
            <UserCheck className="w-3 h-3" />
            {`Humano: ${assignee ? assignee.name : 'Não atribuído'}`}
          </span>
        )}
        <button
          type="button"
          title="Abrir no Chat"
          onClick={() => onSelectConversation(key)}
          className="flex items-center gap-0.5 px-2 py-1 rounded text-xs font-medium text-slate-300 hover:bg-blue-600 hover:text-white transition-colors"
        >
          Atender
          <ChevronRight className="w-3 h-3" />
        </button>
      </div>
      <div className="mt-2 flex items-center gap-2">
        <select
          aria-label="Atendimento"
          // Without a type the select is bound to nothing and shows its first option.
          key={attendantType === undefined ? 'unbound' : 'bound'}
          value={attendantType}
          onChange={(event) => void onUpdateConversation(key, { attendantType: event.target.value as AttendantType })}
          className="py-1 px-1.5 rounded bg-darkBg border border-darkBorder text-xs text-slate-300"
        >
          <option value="bot">IA Davrilon</option>
          <option value="human">Atendente Humano</option>
        </select>
        {attendantType === 'human' && (
          <select
            aria-label="Atendente"
            value={assignee ? assignee._id : ''}
            onChange={(event) =>
              void onUpdateConversation(key, { assignedTo: event.target.value === '' ? null : event.target.value })
            }
            className="flex-1 min-w-0 py-1 px-1.5 rounded bg-darkBg border border-darkBorder text-xs text-slate-300"
          >
            <option value="">Atendente...</option>
            {attendants.map((attendant) => (
              <option key={attendant._id} value={attendant._id}>
                {attendant.name}
              </option>
            ))}
          </select>
        )}
      </div>
    </article>
  );
});

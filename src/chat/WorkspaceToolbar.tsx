// The bar above the board and the chat view: view switch, search, assignee filter, refresh, new conversation.
import { Columns2, MessageSquare, Plus, RefreshCw, Search } from 'lucide-react';
import { memo, type ReactNode } from 'react';
import type { AssigneeFilter, Attendant, WorkspaceView } from './types';

interface WorkspaceToolbarProps {
  workspaceView: WorkspaceView;
  onChangeView: (view: WorkspaceView) => void;
  searchText: string;
  onSearchTextChange: (text: string) => void;
  assigneeFilter: AssigneeFilter;
  onAssigneeFilterChange: (filter: AssigneeFilter) => void;
  attendants: Attendant[];
  onRefresh: () => void;
  onNewConversation: () => void;
}

function ViewButton(props: { active: boolean; onClick: () => void; icon: ReactNode; label: string }) {
  const look = props.active ? 'bg-blue-600 text-white' : 'text-slate-400 hover:text-slate-200';
  return (
    <button
      type="button"
      onClick={props.onClick}
      className={`flex items-center gap-2 px-3 py-1.5 rounded-md text-sm font-medium transition-colors ${look}`}
    >
      {props.icon}
      {props.label}
    </button>
  );
}

// Drawn again only when one of its own values changes, not at every reload of the workspace's lists.
export const WorkspaceToolbar = memo(function WorkspaceToolbar(props: WorkspaceToolbarProps) {
  return (
    <div className="h-14 shrink-0 flex items-center justify-between gap-4 px-4 bg-darkSidebar border-b border-darkBorder">
      <div className="flex items-center gap-1 p-1 rounded-lg bg-darkBg/60 border border-darkBorder">
        <ViewButton
          active={props.workspaceView === 'kanban'}
          onClick={() => props.onChangeView('kanban')}
          icon={<Columns2 className="w-4 h-4" />}
          label="Kanban"
        />
        <ViewButton
          active={props.workspaceView === 'chat'}
          onClick={() => props.onChangeView('chat')}
          icon={<MessageSquare className="w-4 h-4" />}
          label="Chat (WhatsApp)"
        />
      </div>
      <div className="flex items-center gap-2">
        <div className="relative w-52">
          <Search className="w-4 h-4 text-slate-500 absolute left-3 top-1/2 -translate-y-1/2 pointer-events-none" />
          <input
            type="text"
            value={props.searchText}
            onChange={(event) => props.onSearchTextChange(event.target.value)}
            placeholder="Buscar cliente ou conversa..."
            className="w-full pl-9 pr-3 py-1.5 rounded-md bg-darkBg border border-darkBorder text-sm text-slate-200 placeholder-slate-500 focus:outline-none focus:border-blue-500"
          />
        </div>
        <select
          aria-label="Filtro de atendente"
          value={props.assigneeFilter}
          onChange={(event) => props.onAssigneeFilterChange(event.target.value)}
          className="py-1.5 px-2 rounded-md bg-darkBg border border-darkBorder text-sm text-slate-200 focus:outline-none focus:border-blue-500"
        >
          <option value="all">Todos os atendentes</option>
          <option value="mine">Meus atendimentos</option>
          <option value="unassigned">Sem atendente</option>
          {props.attendants.map((attendant) => (
            <option key={attendant._id} value={attendant._id}>
              {attendant.name}
            </option>
          ))}
        </select>
        <button
          type="button"
          title="Atualizar conversas"
          onClick={props.onRefresh}
          className="p-2 rounded-md text-slate-400 hover:text-slate-200 hover:bg-darkBg border border-darkBorder"
        >
          <RefreshCw className="w-4 h-4" />
        </button>
        <button
          type="button"
          onClick={props.onNewConversation}
          className="flex items-center gap-1.5 px-3 py-1.5 rounded-md bg-blue-600 hover:bg-blue-500 text-white text-sm font-medium"
        >
          <Plus className="w-4 h-4" />
          Nova Conversa
        </button>
      </div>
    </div>
  );
});

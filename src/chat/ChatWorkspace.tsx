// The chat workspace: the toolbar above the conversation board or the chat view.
import { ChatView } from './ChatView';
import { KanbanBoard } from './KanbanBoard';
import { useChatWorkspace } from './useChatWorkspace';
import { WorkspaceToolbar } from './WorkspaceToolbar';

export function ChatWorkspace() {
  const workspace = useChatWorkspace();
  return (
    <div className="h-full flex flex-col min-h-0">
      <WorkspaceToolbar
        workspaceView={workspace.workspaceView}
        onChangeView={workspace.setWorkspaceView}
        searchText={workspace.searchText}
        onSearchTextChange={workspace.setSearchText}
        assigneeFilter={workspace.assigneeFilter}
        onAssigneeFilterChange={workspace.setAssigneeFilter}
        attendants={workspace.attendants}
        onRefresh={workspace.refresh}
        onNewConversation={workspace.startNewConversation}
      />
      {workspace.workspaceView === 'kanban' ? (
        <KanbanBoard
          conversations={workspace.boardConversations}
          attendants={workspace.attendants}
          onSelectConversation={workspace.openConversation}
          onUpdateConversation={workspace.updateConversation}
        />
      ) : (
        <ChatView
          conversations={workspace.conversations}
          attendants={workspace.attendants}
          selectedConversationId={workspace.selectedConversationId}
          selectedConversation={workspace.selectedConversation}
          messages={workspace.messages}
          composerText={workspace.composerText}
          isSending={workspace.isSending}
          isLoadingHistory={workspace.isLoadingHistory}
          threadEndMarker={workspace.threadEndMarker}
          onSelectConversation={workspace.selectConversation}
          onUpdateConversation={workspace.updateConversation}
          onComposerTextChange={workspace.setComposerText}
          onSendMessage={workspace.sendMessage}
        />
      )}
    </div>
  );
}

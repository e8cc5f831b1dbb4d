import { cleanup, fireEvent, render, within } from '@testing-library/react';
import { createRef } from 'react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { ChatView } from './ChatView';
import type { ChatMessage, Conversation } from './types';
import { layOutScrollAreas } from './testing/layout';

let restoreLayout: () => void;
beforeAll(() => {
  restoreLayout = layOutScrollAreas();
});
afterAll(() => restoreLayout());
afterEach(cleanup);

const attendants = [{ _id: 'u-ana', name: 'Ana' }];

function renderView(overrides: Partial<Parameters<typeof ChatView>[0]> = {}) {
  const props = {
    conversations: [] as Conversation[],
    attendants,
    selectedConversationId: '',
    selectedConversation: undefined as Conversation | undefined,
    messages: [] as ChatMessage[],
    composerText: '',
    isSending: false,
    isLoadingHistory: false,
    threadEndMarker: createRef<HTMLDivElement>(),
    onSelectConversation: vi.fn(),
    onUpdateConversation: vi.fn(async () => undefined),
    onComposerTextChange: vi.fn(),
    onSendMessage: vi.fn((event: { preventDefault(): void }) => event.preventDefault()),
    ...overrides,
  };
  const view = render(<ChatView {...props} />);
  return { ...view, props };
}

const placeholderBot = 'Digite sua mensagem para o Davrilon...';
const placeholderHuman = 'Responder como Atendente Humano...';

describe('ChatView', () => {
  it('with nothing to show: empty list text, no header, the empty-thread hint and the agent placeholder', () => {
    const { getByText, container, getByPlaceholderText } = renderView();
    expect(getByText('Nenhuma conversa ainda')).toBeTruthy();
    expect(container.querySelector('header')).toBeNull();
    expect(getByText('Inicie uma nova mensagem ou converse com o contato')).toBeTruthy();
    expect(getByPlaceholderText(placeholderBot)).toBeTruthy();
    expect((container.querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('draws the header of a conversation with odd values as the selects can show them', () => {
    const conversation: Conversation = {
      _id: 'r1',
      conversationId: 'c-1',
      contactName: 'maria',
      contactPhone: '+55 11 90000-0001',
      status: 'archived',
      attendantType: 'human',
      assignedTo: 'u-gone',
    };
    const { container, getByLabelText, getByPlaceholderText } = renderView({
      conversations: [conversation],
      selectedConversationId: 'c-1',
      selectedConversation: conversation,
    });
    const header = container.querySelector('header') as HTMLElement;
    expect(within(header).getByText('m')).toBeTruthy();
    expect(within(header).getByText('+55 11 90000-0001')).toBeTruthy();
    const shown = (label: string) => {
      const select = getByLabelText(label) as HTMLSelectElement;
      return select.options[select.selectedIndex].textContent;
    };
    expect(shown('Status')).toBe('Novo / Triagem');
    expect(shown('Atendimento')).toBe('👤 Humano');
    expect(shown('Atendente')).toBe('Atendente Responsável...');
    expect(getByPlaceholderText(placeholderHuman)).toBeTruthy();
    expect([...(getByLabelText('Status') as HTMLSelectElement).options].map((o) => o.textContent)).toEqual([
      'Novo / Triagem',
      'Em Atendimento',
      'Aguardando Resposta',
      'Resolvido',
    ]);
  });

  it('without a hand-over type: "Humano" in the list, the agent in the header, no assignee select', () => {
    const conversation: Conversation = { _id: 'r2', conversationId: 'c-2' };
    const { container, getByLabelText, queryByLabelText, getByPlaceholderText } = renderView({
      conversations: [conversation],
      selectedConversationId: 'c-2',
      selectedConversation: conversation,
    });
    const entry = container.querySelector('aside [data-conversation="c-2"]') as HTMLElement;
    expect(within(entry).getByText('Humano')).toBeTruthy();
    expect(within(entry).getByText('Conversa')).toBeTruthy();
    expect(within(container.querySelector('header')!).getByText('#')).toBeTruthy();
    expect((getByLabelText('Atendimento') as HTMLSelectElement).value).toBe('bot');
    expect(queryByLabelText('Atendente')).toBeNull();
    expect(getByPlaceholderText(placeholderBot)).toBeTruthy();
  });

  it('draws bubbles by role, the spinner over the old thread, and the pending bubble', () => {
    const messages: ChatMessage[] = [
      { role: 'user', content: 'oi', createdAt: '' },
      { role: 'assistant', content: 'olá', createdAt: '' },
      { role: 'contact', content: 'outro', createdAt: '' },
      { role: 'system', content: 'Erro: falhou', createdAt: '' },
    ];
    const { container, queryByText } = renderView({ messages, isLoadingHistory: true, isSending: true, composerText: 'x' });
    const roles = [...container.querySelectorAll('[data-role]')].map((bubble) => bubble.getAttribute('data-role'));
    expect(roles).toEqual(['user', 'assistant', 'assistant', 'system', 'pending']);
    expect(container.querySelector('[aria-busy="true"]')).not.toBeNull();
    expect(queryByText('Inicie uma nova mensagem ou converse com o contato')).toBeNull();
    expect(queryByText('Processando resposta...')).not.toBeNull();
    expect((container.querySelector('button[type="submit"]') as HTMLButtonElement).disabled).toBe(true);
  });

  it('selects from the list, writes the composer and submits with Enter', () => {
    const list: Conversation[] = [
      { _id: 'a', conversationId: 'c-a', contactName: 'Ana', attendantType: 'bot' },
      { _id: 'b', conversationId: 'c-b', contactName: 'Bia' },
    ];
    const { container, props, getByPlaceholderText } = renderView({
      conversations: list,
      selectedConversationId: 'c-a',
      selectedConversation: list[0],
      composerText: '  olá  ',
    });
    expect(container.querySelector('[aria-current="true"]')!.getAttribute('data-conversation')).toBe('c-a');
    fireEvent.click(container.querySelector('aside [data-conversation="c-b"]')!);
    expect(props.onSelectConversation).toHaveBeenCalledWith('c-b');
    const field = getByPlaceholderText(placeholderBot);
    fireEvent.change(field, { target: { value: 'nova' } });
    expect(props.onComposerTextChange).toHaveBeenCalledWith('nova');
    fireEvent.submit(field.closest('form')!);
    expect(props.onSendMessage).toHaveBeenCalledTimes(1);
  });
});

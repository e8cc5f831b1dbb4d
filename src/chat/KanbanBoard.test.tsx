import { act, cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { withConversationKey } from './conversations';
import { KanbanBoard } from './KanbanBoard';
import type { Attendant, Conversation, ConversationPatch } from './types';
import { layOutScrollAreas } from './testing/layout';

let restoreLayout: () => void;
beforeAll(() => {
  restoreLayout = layOutScrollAreas();
});
afterAll(() => restoreLayout());
afterEach(cleanup);

const attendants: Attendant[] = [
  { _id: 'u-ana', name: 'Ana' },
  { _id: 'u-bruno', name: 'Bruno' },
];

const list: Conversation[] = [
  { _id: 'r1', conversationId: 'c-1', contactName: 'Maria', attendantType: 'bot', status: 'new' },
  { _id: 'r2', conversationId: '', contactPhone: '+55 11 9', attendantType: 'human', assignedTo: 'u-bruno' },
  { _id: 'r3', conversationId: 'c-3', contactName: 'Pedro', status: 'in_progress', assignedTo: { _id: 'x', name: 'Xavier' } },
  { _id: 'r4', conversationId: 'c-4', contactName: 'Joana', status: 'resolved', attendantType: 'human', assignedTo: 'u-gone' },
  { _id: 'r5', conversationId: 'c-5', contactName: 'Fora', status: 'archived', attendantType: 'bot' },
].map((item) => withConversationKey(item as Conversation));

type Update = (key: string, patch: ConversationPatch) => Promise<void>;

function renderBoard(onUpdate = vi.fn<Update>(async () => undefined)) {
  const onSelect = vi.fn();
  const { container } = render(
    <KanbanBoard conversations={list} attendants={attendants} onSelectConversation={onSelect} onUpdateConversation={onUpdate} />,
  );
  const column = (id: string) => container.querySelector(`[data-column="${id}"]`) as HTMLElement;
  const card = (key: string) => container.querySelector(`[data-conversation="${key}"]`) as HTMLElement;
  return { container, column, card, onSelect, onUpdate };
}

describe('KanbanBoard', () => {
  it('puts each conversation in the column of its status, missing counting as new and unknown nowhere', () => {
    const { container, column } = renderBoard();
    const titles = [...container.querySelectorAll('[data-column] h3')].map((h) => h.textContent);
    expect(titles).toEqual(['Novo / Triagem', 'Em Atendimento', 'Aguardando Resposta', 'Resolvido / Concluído']);
    const keysIn = (id: string) =>
      [...column(id).querySelectorAll('[data-conversation]')].map((card) => card.getAttribute('data-conversation'));
    expect(keysIn('new')).toEqual(['c-1', 'r2']);
    expect(keysIn('in_progress')).toEqual(['c-3']);
    expect(keysIn('waiting')).toEqual([]);
    expect(keysIn('resolved')).toEqual(['c-4']);
    expect(column('new').querySelector('[data-count]')!.textContent).toBe('2');
    expect(column('waiting').querySelector('[data-count]')!.textContent).toBe('0');
    expect(within(column('waiting')).getByText('Arraste ou receba conversas aqui')).toBeTruthy();
    expect(container.querySelector('[data-conversation="c-5"]')).toBeNull();
  });

  it('shows title, badge and selects by hand-over and assignee', () => {
    const { card } = renderBoard();
    const select = (key: string, label: string) =>
      within(card(key)).queryByLabelText(label) as HTMLSelectElement | null;

    expect(within(card('c-1')).getByText('Davrilon')).toBeTruthy();
    expect(within(card('c-1')).getByText('Nenhuma mensagem recente')).toBeTruthy();
    expect(select('c-1', 'Atendimento')!.value).toBe('bot');
    expect(select('c-1', 'Atendente')).toBeNull();

    expect(within(card('r2')).getByText('Lead #r2')).toBeTruthy();
    expect(within(card('r2')).getByText('Humano: Bruno')).toBeTruthy();
    expect(select('r2', 'Atendente')!.value).toBe('u-bruno');

    // No hand-over type: the blue badge, the first option shown and no assignee select.
    expect(within(card('c-3')).getByText('Humano: Xavier')).toBeTruthy();
    expect(select('c-3', 'Atendimento')!.value).toBe('bot');
    expect(select('c-3', 'Atendente')).toBeNull();

    expect(within(card('c-4')).getByText('Humano: Não atribuído')).toBeTruthy();
    expect(select('c-4', 'Atendente')!.value).toBe('');
  });

  it('sends one-member patches from the selects and opens a card in the chat', () => {
    const { card, onUpdate, onSelect } = renderBoard();
    fireEvent.change(within(card('r2')).getByLabelText('Atendente'), { target: { value: 'u-ana' } });
    fireEvent.change(within(card('r2')).getByLabelText('Atendente'), { target: { value: '' } });
    fireEvent.change(within(card('c-1')).getByLabelText('Atendimento'), { target: { value: 'human' } });
    expect(onUpdate.mock.calls).toEqual([
      ['r2', { assignedTo: 'u-ana' }],
      ['r2', { assignedTo: null }],
      ['c-1', { attendantType: 'human' }],
    ]);
    // The select keeps showing the last list's value until a reloaded list carries the change.
    expect((within(card('r2')).getByLabelText('Atendente') as HTMLSelectElement).value).toBe('u-bruno');
    fireEvent.click(within(card('c-3')).getByTitle('Abrir no Chat'));
    expect(onSelect).toHaveBeenCalledWith('c-3');
  });

  it('moves a dropped card by status, dimmed until the update has finished', async () => {
    let finish: () => void = () => undefined;
    const onUpdate = vi.fn<Update>(() => new Promise<void>((resolve) => (finish = resolve)));
    const { column, card } = renderBoard(onUpdate);

    fireEvent.drop(column('waiting'));
    expect(onUpdate).not.toHaveBeenCalled();

    fireEvent.dragStart(card('c-1'));
    expect(card('c-1').className).toContain('opacity-40');
    fireEvent.dragOver(column('in_progress'));
    fireEvent.drop(card('c-3')); // a drop on a card counts for that card's column
    expect(onUpdate).toHaveBeenCalledWith('c-1', { status: 'in_progress' });
    expect(card('c-1').className).toContain('opacity-40');
    await act(async () => finish());
    expect(card('c-1').className).not.toContain('opacity-40');

    // Dropping on the card's own column still sends the update.
    fireEvent.dragStart(card('c-4'));
    fireEvent.drop(column('resolved'));
    expect(onUpdate).toHaveBeenLastCalledWith('c-4', { status: 'resolved' });
    await act(async () => finish());
  });

  it('keeps a card dimmed after a drag that ends outside every column', () => {
    const { card, container } = renderBoard();
    fireEvent.dragStart(card('c-1'));
    fireEvent.dragEnd(card('c-1'));
    fireEvent.drop(container.firstElementChild as HTMLElement);
    expect(card('c-1').className).toContain('opacity-40');
    fireEvent.dragStart(card('r2'));
    expect(card('c-1').className).not.toContain('opacity-40');
    expect(screen.getAllByText(/Humano:/).length).toBe(3);
  });
});

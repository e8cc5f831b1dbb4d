// The conversation board against the real chat service: columns and counts, filters, drag and drop,
// the hand-over and assignee selects, and opening a card in the chat view.
import { describe, expect, it } from 'vitest';
import type { ClientSession } from '../support/browser';
import {
  addCollaborator,
  boardColumn,
  conversationByKey,
  conversationItem,
  openChatWorkspace,
  patchConversation,
  postWebhook,
  pollOptions as poll,
  prepareChatOrganization,
  useChatStack,
  type ChatOrganization,
} from '../support/chat-fixtures';
import { apiRequest } from '../support/service';

const stack = useChatStack();

function open(org: ChatOrganization): Promise<ClientSession> {
  return openChatWorkspace(stack.web, org);
}

/** Five conversations: two new, one in progress (a human one assigned to Carla), one waiting, one resolved. */
async function boardOrganization() {
  const org = await prepareChatOrganization(stack.service.url, stack.standin);
  const carla = await addCollaborator(org, 'Carla Souza');
  const contacts = [
    { conversationId: 'wa-ana', contactName: 'Ana Lima', contactPhone: '+55 11 91111-0001', content: 'Bom dia, meu pedido atrasou' },
    { conversationId: 'wa-bia', contactName: 'Beatriz Melo', contactPhone: '+55 11 92222-0002', content: 'Quero trocar o tamanho' },
    { conversationId: 'wa-caio', contactName: 'Caio Prado', contactPhone: '+55 21 93333-0003', content: 'Qual o horário de atendimento?' },
    { conversationId: 'wa-davi', contactName: 'Davi Rocha', contactPhone: '+55 31 94444-0004', content: 'Obrigado, resolvido' },
    { conversationId: 'wa-eva', contactPhone: '+55 41 95555-0005', content: 'Olá' },
  ];
  for (const contact of contacts) await postWebhook(stack.standin, org, contact);
  await patchConversation(org, 'wa-bia', { status: 'in_progress' });
  await patchConversation(org, 'wa-bia', { attendantType: 'human' });
  await patchConversation(org, 'wa-bia', { assignedTo: carla });
  await patchConversation(org, 'wa-caio', { status: 'waiting' });
  await patchConversation(org, 'wa-davi', { status: 'resolved' });
  await patchConversation(org, 'wa-ana', { attendantType: 'bot' });
  return { org, carla };
}

async function counts(client: ClientSession): Promise<Record<string, string>> {
  const result: Record<string, string> = {};
  for (const status of ['new', 'in_progress', 'waiting', 'resolved']) {
    result[status] = (await boardColumn(client.page, status).locator('[data-count]').textContent()) ?? '';
  }
  return result;
}

describe('the conversation board', () => {
  it('shows the four columns with their counts, narrowed by the search and the assignee filter', async () => {
    const { org, carla } = await boardOrganization();
    const client = await open(org);
    const { page } = client;

    const titles = await page.locator('section[data-column] h3').allTextContents();
    expect(titles).toEqual(['Novo / Triagem', 'Em Atendimento', 'Aguardando Resposta', 'Resolvido / Concluído']);
    await expect.poll(() => counts(client), poll).toEqual({ new: '2', in_progress: '1', waiting: '1', resolved: '1' });
    expect(await conversationItem(boardColumn(page, 'new'), 'wa-eva').textContent()).toContain('Lead #-eva');
    expect(await conversationItem(boardColumn(page, 'in_progress'), 'wa-bia').textContent()).toContain('Humano: Carla Souza');
    expect(await conversationItem(boardColumn(page, 'new'), 'wa-ana').textContent()).toContain('Davrilon');

    const search = page.getByPlaceholder('Buscar cliente ou conversa...');
    await search.fill('  LIMA ');
    await expect.poll(() => counts(client), poll).toEqual({ new: '1', in_progress: '0', waiting: '0', resolved: '0' });
    await search.fill('atendimento');
    await expect.poll(() => counts(client), poll).toEqual({ new: '0', in_progress: '0', waiting: '1', resolved: '0' });
    await search.fill('');

    const filter = page.getByLabel('Filtro de atendente');
    await filter.selectOption(carla);
    await expect.poll(() => counts(client), poll).toEqual({ new: '0', in_progress: '1', waiting: '0', resolved: '0' });
    await filter.selectOption('unassigned');
    await expect.poll(() => counts(client), poll).toEqual({ new: '2', in_progress: '0', waiting: '1', resolved: '1' });
    // The administrator has nothing assigned.
    await filter.selectOption('mine');
    await expect.poll(() => counts(client), poll).toEqual({ new: '0', in_progress: '0', waiting: '0', resolved: '0' });
  });

  it('moves a dragged card to the column of its new status once the list is reloaded', async () => {
    const { org } = await boardOrganization();
    const { page } = await open(org);
    const card = conversationItem(page, 'wa-ana');
    await conversationItem(boardColumn(page, 'new'), 'wa-ana').waitFor();

    const patches: string[] = [];
    page.on('request', (request) => {
      if (request.method() === 'PATCH') patches.push(request.postData() ?? '');
    });
    await card.dragTo(boardColumn(page, 'waiting'));
    await conversationItem(boardColumn(page, 'waiting'), 'wa-ana').waitFor();
    expect((await conversationByKey(org, 'wa-ana')).status).toBe('waiting');
    expect(patches).toEqual([JSON.stringify({ status: 'waiting' })]);
    await expect.poll(async () => (await card.getAttribute('class')) ?? '', poll).not.toContain('opacity-40');

    // A drop on another card counts for that card's column.
    await card.dragTo(conversationItem(page, 'wa-davi'));
    await conversationItem(boardColumn(page, 'resolved'), 'wa-ana').waitFor();
    expect((await conversationByKey(org, 'wa-ana')).status).toBe('resolved');
  });

  it('hands a conversation to a human, assigns it and hands it back through the card selects', async () => {
    const { org, carla } = await boardOrganization();
    const { page } = await open(org);
    const card = conversationItem(page, 'wa-ana');
    await card.getByText('Davrilon', { exact: true }).waitFor();
    expect(await card.getByLabel('Atendente', { exact: true }).count()).toBe(0);

    await card.getByLabel('Atendimento').selectOption('human');
    await card.getByText('Humano: Não atribuído').waitFor();
    const assignee = card.getByLabel('Atendente', { exact: true });
    expect(await assignee.inputValue()).toBe('');
    expect(await assignee.locator('option').allTextContents()).toEqual(['Atendente...', ...(await attendantNames(org))]);

    await assignee.selectOption(carla);
    await card.getByText('Humano: Carla Souza').waitFor();
    const assigned = await conversationByKey(org, 'wa-ana');
    expect(assigned.attendantType).toBe('human');
    expect(typeof assigned.assignedTo === 'object' ? assigned.assignedTo?._id : assigned.assignedTo).toBe(carla);

    await assignee.selectOption('');
    await card.getByText('Humano: Não atribuído').waitFor();
    expect((await conversationByKey(org, 'wa-ana')).assignedTo ?? null).toBeNull();

    await card.getByLabel('Atendimento').selectOption('bot');
    await card.getByText('Davrilon', { exact: true }).waitFor();
    expect(await card.getByLabel('Atendente', { exact: true }).count()).toBe(0);
  });

  it('opens a card in the chat view with its header and thread', async () => {
    const { org } = await boardOrganization();
    await postWebhook(stack.standin, org, { conversationId: 'wa-caio', role: 'assistant', content: 'Das **8h** às 18h.' });
    const { page } = await open(org);
    await conversationItem(boardColumn(page, 'waiting'), 'wa-caio').getByTitle('Abrir no Chat').click();

    const header = page.locator('header').filter({ hasText: 'Caio Prado' });
    await header.waitFor();
    expect(await header.textContent()).toContain('+55 21 93333-0003');
    expect(await header.getByLabel('Status').inputValue()).toBe('waiting');
    await page.locator('[data-role="assistant"] strong', { hasText: '8h' }).waitFor();
    expect(await page.locator('[data-role]').allTextContents()).toEqual(['Qual o horário de atendimento?', 'Das 8h às 18h.']);
    expect(await page.locator('aside [aria-current="true"]').getAttribute('data-conversation')).toBe('wa-caio');
  });
});

/** The organisation's attendants in the service's order. */
async function attendantNames(org: ChatOrganization): Promise<string[]> {
  const reply = await apiRequest(org.serviceUrl, 'GET', '/chat/attendants', { token: org.token });
  return (reply.body as { name: string }[]).map((a) => a.name);
}

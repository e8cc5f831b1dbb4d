import { describe, expect, it } from 'vitest';
import {
  conversationPath,
  conversationTitle,
  filterConversations,
  formatCardTime,
  groupByStatus,
  historyPath,
  resolveAssignee,
  statusOf,
  withConversationKey,
} from './conversations';
import type { Attendant, Conversation } from './types';

function conversation(fields: Partial<Conversation> & { _id: string }): Conversation {
  return withConversationKey({ conversationId: '', ...fields } as Conversation);
}

const ana: Attendant = { _id: 'u-ana', name: 'Ana' };
const bruno: Attendant = { _id: 'u-bruno', name: 'Bruno' };

describe('withConversationKey', () => {
  it('keeps the key and falls back to _id when it is missing or empty', () => {
    expect(withConversationKey({ _id: 'r1', conversationId: 'k1' }).conversationId).toBe('k1');
    expect(withConversationKey({ _id: 'r2', conversationId: '' }).conversationId).toBe('r2');
    expect(withConversationKey({ _id: 'r3' } as Conversation).conversationId).toBe('r3');
    expect(withConversationKey({ _id: 'r4', conversationId: null } as unknown as Conversation).conversationId).toBe('r4');
  });
});

describe('conversationTitle', () => {
  it.each([
    [{ _id: 'a', conversationId: 'conv_1712345678901', contactName: 'Maria' }, 'Maria'],
    [{ _id: 'a', conversationId: 'conv_1712345678901', contactName: '' }, 'Lead #8901'],
    [{ _id: 'a', conversationId: 'conv_1712345678901' }, 'Lead #8901'],
    [{ _id: 'a', conversationId: 'xyz' }, 'Lead #xyz'],
    [{ _id: 'abcd', conversationId: '' }, 'Lead #abcd'],
  ])('%o is titled %s', (fields, title) => {
    expect(conversationTitle(conversation(fields))).toBe(title);
  });
});

describe('filterConversations', () => {
  const list = [
    conversation({ _id: '1', contactName: 'José da Silva', contactPhone: '+55 11 90000-0001', assignedTo: 'u-ana' }),
    conversation({ _id: '2', contactName: 'Maria', lastMessage: 'Quero CANCELAR o pedido', assignedTo: null }),
    conversation({ _id: '3', contactPhone: '+55 21 98888-7777', assignedTo: { _id: 'u-bruno', name: 'Bruno' } }),
    conversation({ _id: '4', contactName: 'Jose Souza', assignedTo: '' }),
    conversation({ _id: '5', contactName: 'Sem campo de atendente', status: 'waiting' }),
  ];
  const keys = (search: string, filter: string, user: string | null = 'u-ana') =>
    filterConversations(list, search, filter, user).map((c) => c._id);

  it('passes everything without search and filter, also for a search of blanks', () => {
    expect(keys('', 'all')).toEqual(['1', '2', '3', '4', '5']);
    expect(keys('   ', 'all')).toEqual(['1', '2', '3', '4', '5']);
  });

  it('searches name, phone and last message, folding case but not accents', () => {
    expect(keys('  MARIA ', 'all')).toEqual(['2']);
    expect(keys('cancelar', 'all')).toEqual(['2']);
    expect(keys('98888', 'all')).toEqual(['3']);
    expect(keys('jose', 'all')).toEqual(['4']);
    expect(keys('josé', 'all')).toEqual(['1']);
  });

  it('never looks at the status or the assignee name', () => {
    expect(keys('waiting', 'all')).toEqual([]);
    expect(keys('bruno', 'all')).toEqual([]);
  });

  it('filters by assignee: mine, unassigned (null, missing, empty) and an attendant id', () => {
    expect(keys('', 'mine')).toEqual(['1']);
    expect(keys('', 'mine', null)).toEqual([]);
    expect(keys('', 'unassigned')).toEqual(['2', '4', '5']);
    expect(keys('', 'u-bruno')).toEqual(['3']);
    expect(keys('jos', 'unassigned')).toEqual(['4']);
  });
});

describe('resolveAssignee', () => {
  it.each([
    ['an embedded attendant, even with an empty list', { _id: 'c', assignedTo: { _id: 'x', name: 'Xavier' } }, [], 'Xavier'],
    ['a listed id', { _id: 'c', assignedTo: 'u-bruno' }, [ana, bruno], 'Bruno'],
    ['an id missing from the list', { _id: 'c', assignedTo: 'u-gone' }, [ana, bruno], undefined],
    ['no assignee', { _id: 'c', assignedTo: null }, [ana], undefined],
    ['a missing field', { _id: 'c' }, [ana], undefined],
  ])('%s', (_case, fields, attendants, name) => {
    expect(resolveAssignee(conversation(fields as Conversation), attendants as Attendant[])?.name).toBe(name);
  });
});

describe('statusOf', () => {
  it('counts a missing or empty status as "new" and keeps any other value', () => {
    expect(statusOf(conversation({ _id: 'a' }))).toBe('new');
    expect(statusOf(conversation({ _id: 'a', status: '' }))).toBe('new');
    expect(statusOf(conversation({ _id: 'a', status: 'archived' }))).toBe('archived');
  });
});

describe('groupByStatus', () => {
  it('groups in list order and keeps the list of a group whose records did not change', () => {
    const a = conversation({ _id: 'a', status: 'new' });
    const b = conversation({ _id: 'b' });
    const c = conversation({ _id: 'c', status: 'waiting' });
    const d = conversation({ _id: 'd', status: 'waiting' });
    const first = groupByStatus([a, b, c, d]);
    expect(first.get('new')).toEqual([a, b]);
    expect(first.get('waiting')).toEqual([c, d]);
    // A reload that moves c to the top and brings a new copy of b.
    const b2 = conversation({ _id: 'b', lastMessage: 'Oi' });
    const second = groupByStatus([c, a, b2, d], first);
    expect(second.get('waiting')).toEqual([c, d]);
    expect(second.get('waiting')).toBe(first.get('waiting'));
    expect(second.get('new')).toEqual([a, b2]);
    expect(second.get('new')).not.toBe(first.get('new'));
    // The same records in another order are another list.
    expect(groupByStatus([d, c, a, b2], second).get('waiting')).toEqual([d, c]);
  });
});

describe('formatCardTime', () => {
  const local = new Date(2021, 2, 4, 9, 7, 30);
  const expected = local.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });

  it('shows only the local time of day with two-digit hour and minute', () => {
    const shown = formatCardTime(conversation({ _id: 'a', lastMessageAt: local.toISOString() }));
    expect(shown).toBe(expected);
    expect(shown).toMatch(/09.07/);
    expect(shown).not.toMatch(/2021|30/);
  });

  it('falls back to updatedAt and is empty without a usable date', () => {
    expect(formatCardTime(conversation({ _id: 'a', lastMessageAt: '', updatedAt: local.toISOString() }))).toBe(expected);
    expect(formatCardTime(conversation({ _id: 'a' }))).toBe('');
    expect(formatCardTime(conversation({ _id: 'a', lastMessageAt: 'not a date' }))).toBe('');
  });
});

describe('request paths', () => {
  it('encode any key so that it reaches the service unchanged', () => {
    const key = 'a&b#c/d?e f%g';
    const history = new URL(historyPath(key), 'http://127.0.0.1');
    expect(history.pathname).toBe('/chat/history');
    expect(history.searchParams.get('conversationId')).toBe(key);
    expect([...history.searchParams.keys()]).toEqual(['conversationId']);

    const update = new URL(conversationPath(key), 'http://127.0.0.1');
    expect(update.hash).toBe('');
    expect(update.search).toBe('');
    const segments = update.pathname.split('/');
    expect(segments).toHaveLength(4);
    expect(decodeURIComponent(segments[3])).toBe(key);
  });
});

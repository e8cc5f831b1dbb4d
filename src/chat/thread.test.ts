import { describe, expect, it } from 'vitest';
import { localMessage, messageKey, withMessageOnce, withSendFailures, withStoredSend, type SendFailure } from './thread';
import type { ChatMessage } from './types';

const stored = (id: string, role: string, content: string): ChatMessage => ({ _id: id, role, content, createdAt: '' });
const contents = (thread: ChatMessage[]) => thread.map((m) => m.content);

describe('withSendFailures', () => {
  const history = [stored('m1', 'user', 'oi'), stored('m2', 'assistant', 'olá'), stored('m3', 'user', 'prazo?'), stored('m4', 'user', 'prazo?')];

  it('places a stored send’s report after that very message, not after a later one with the same text', () => {
    const report = localMessage('system', 'E1');
    expect(contents(withSendFailures(history, [{ after: 'm3', conversation: 'k', messages: [report] }]))).toEqual(['oi', 'olá', 'prazo?', 'E1', 'prazo?']);
  });

  it('keeps an unstored send with its report where it was sent, chained sends in order', () => {
    const first = localMessage('user', 'não salvo');
    const firstReport = localMessage('system', 'E1');
    const second = localMessage('user', 'também não');
    const secondReport = localMessage('system', 'E2');
    const failures: SendFailure[] = [
      { after: 'm2', conversation: 'k', messages: [first, firstReport] },
      { after: messageKey(firstReport), conversation: 'k', messages: [second, secondReport] },
    ];
    const thread = withSendFailures(history, failures);
    expect(contents(thread)).toEqual(['oi', 'olá', 'não salvo', 'E1', 'também não', 'E2', 'prazo?', 'prazo?']);
    // Applied again to a thread that holds them, nothing moves or repeats.
    expect(withSendFailures(thread, failures)).toEqual(thread);
  });

  it.each<[string, string | null, string[]]>([
    ['an empty thread: at the start', null, ['X', 'E', 'oi', 'olá', 'prazo?', 'prazo?']],
    ['a message no longer listed: at the end', 'gone', ['oi', 'olá', 'prazo?', 'prazo?', 'X', 'E']],
    ['a message without identity: at the end', '', ['oi', 'olá', 'prazo?', 'prazo?', 'X', 'E']],
  ])('sent after %s', (_case, after, expected) => {
    const failure = { after, conversation: 'k', messages: [localMessage('user', 'X'), localMessage('system', 'E')] };
    expect(contents(withSendFailures(history, [failure]))).toEqual(expected);
  });

  it('returns the thread itself when nothing failed', () => {
    expect(withSendFailures(history, [])).toBe(history);
  });
});

describe('withStoredSend', () => {
  it('gives the local message the stored id, or drops it when a reload already shows the stored copy', () => {
    const own = localMessage('user', 'oi');
    const named = withStoredSend([stored('m1', 'user', 'antes'), own], own.localId!, 'm2');
    expect(named.map(messageKey)).toEqual(['m1', 'm2']);
    expect(named[1].content).toBe('oi');
    const reloaded = [stored('m1', 'user', 'antes'), stored('m2', 'user', 'oi'), own];
    expect(withStoredSend(reloaded, own.localId!, 'm2').map(messageKey)).toEqual(['m1', 'm2']);
    const without = [stored('m1', 'user', 'antes')];
    expect(withStoredSend(without, own.localId!, 'm2')).toBe(without);
  });
});

describe('withMessageOnce', () => {
  const at = '2026-03-04T12:00:00.123Z';
  const reply: ChatMessage = { role: 'assistant', content: 'Resposta', createdAt: at };
  const thread: ChatMessage[] = [
    { _id: 'm1', role: 'user', content: 'Pergunta', createdAt: '2026-03-04T11:59:59.000Z' },
    { _id: 'm2', role: 'assistant', content: 'Resposta', createdAt: at },
  ];

  it.each<[string, ChatMessage[], ChatMessage, number]>([
    ['a reloaded thread that already holds the stored reply', thread, reply, 2],
    ['the same record id, whatever the text', thread, { ...reply, _id: 'm2', content: 'outra' }, 2],
    ['another record id with the same text and time', thread, { ...reply, _id: 'm3' }, 3],
    ['the same text at another time', thread, { ...reply, createdAt: '2026-03-04T12:00:00.124Z' }, 3],
    ['the same text and time from another role', thread, { ...reply, role: 'user' }, 3],
    ['a thread without the reply yet', thread.slice(0, 1), reply, 2],
    ['an empty thread', [], reply, 1],
  ])('%s', (_case, shown, message, length) => {
    const result = withMessageOnce(shown, message);
    expect(result).toHaveLength(length);
    if (length > shown.length) expect(result.at(-1)).toBe(message);
    else expect(result).toBe(shown);
  });
});

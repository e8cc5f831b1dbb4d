import { describe, expect, it } from 'vitest';
import { mergeById } from './merge';

type Row = { id?: string; name: string; assignedTo?: { _id: string; name: string } | null };
const keyOf = (row: Row) => row.id ?? '';
const rows = (): Row[] => [
  { id: 'a', name: 'Ana', assignedTo: { _id: 'u1', name: 'Carla' } },
  { id: 'b', name: 'Bruno', assignedTo: null },
  { name: 'sem chave' },
];

describe('mergeById', () => {
  it('gives back the previous list itself when a reload brings the same data', () => {
    const previous = rows();
    expect(mergeById(previous, rows(), keyOf)).toBe(previous);
  });

  it('keeps every unchanged record, also when the order changes, and takes the changed ones', () => {
    const previous = rows();
    const next = rows();
    next[1].assignedTo = { _id: 'u2', name: 'Davi' };
    const reordered = [next[1], next[0], next[2], { id: 'c', name: 'Clara' }];
    const merged = mergeById(previous, reordered, keyOf);
    expect(merged).not.toBe(previous);
    expect(merged[0]).toBe(reordered[0]);
    expect(merged[1]).toBe(previous[0]);
    // Without a key, a record is compared with the one at its place.
    expect(merged[2]).toBe(previous[2]);
    expect(merged[3]).toBe(reordered[3]);
    expect(merged).toEqual(reordered);
  });

  it.each([
    ['a member more', { id: 'a', name: 'Ana' }, { id: 'a', name: 'Ana', phone: '1' }],
    ['a member less', { id: 'a', name: 'Ana', phone: '1' }, { id: 'a', name: 'Ana' }],
    ['a member renamed, both empty', { id: 'a', name: 'Ana', phone: undefined }, { id: 'a', name: 'Ana', mail: undefined }],
    ['a number for a text', { id: 'a', name: 'Ana', phone: '1' }, { id: 'a', name: 'Ana', phone: 1 }],
    ['null for an assignee', { id: 'a', name: 'Ana', assignedTo: { _id: 'u1', name: 'Carla' } }, { id: 'a', name: 'Ana', assignedTo: null }],
    ['an assignee renamed', { id: 'a', name: 'Ana', assignedTo: { _id: 'u1', name: 'Carla' } }, { id: 'a', name: 'Ana', assignedTo: { _id: 'u1', name: 'Carla S.' } }],
  ])('takes the reloaded record for %s', (_case, before, after) => {
    const previous = [before as Row];
    const merged = mergeById(previous, [after as Row], keyOf);
    expect(merged[0]).toBe(after);
  });

  it('gives a new list when records are only removed', () => {
    const previous = rows();
    const merged = mergeById(previous, previous.slice(0, 2).map((row) => ({ ...row })), keyOf);
    expect(merged).toHaveLength(2);
    expect(merged[0]).toBe(previous[0]);
    expect(merged[1]).toBe(previous[1]);
  });
});

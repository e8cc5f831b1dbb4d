// Reloaded lists merged into the state they replace, so that what did not change keeps its identity
// and the rows drawn from it are not drawn again.
import { dequal } from 'dequal';

/**
 * Whether two records parsed from JSON hold the same data. Records are flat but for a few nested
 * values, so members are compared by value first and only nested ones deeply: a whole list is
 * compared at every reload.
 */
function sameRecord(a: object, b: object): boolean {
  const x = a as Record<string, unknown>;
  const y = b as Record<string, unknown>;
  let members = 0;
  for (const name in x) {
    members += 1;
    const value = x[name];
    const other = y[name];
    if (value === other) {
      if (other === undefined && !(name in y)) return false;
    } else if (typeof value !== 'object' || typeof other !== 'object' || !dequal(value, other)) {
      return false;
    }
  }
  for (const _ in y) members -= 1;
  return members === 0;
}

/**
 * `next`, with each record that equals (deeply) the record of the same key in `previous` replaced by
 * that previous record, and `previous` itself when every record and the order are unchanged. A record
 * without a key is compared with the record at the same place.
 */
export function mergeById<T extends object>(previous: T[], next: T[], keyOf: (record: T) => string): T[] {
  const byKey = new Map<string, T>();
  previous.forEach((record, index) => byKey.set(keyOf(record) || `#${index}`, record));
  let unchanged = previous.length === next.length;
  const merged = next.map((record, index) => {
    const before = byKey.get(keyOf(record) || `#${index}`);
    const kept = before !== undefined && sameRecord(before, record) ? before : record;
    if (kept !== previous[index]) unchanged = false;
    return kept;
  });
  return unchanged ? previous : merged;
}

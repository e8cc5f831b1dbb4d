// Reloaded lists merged into the state they replace, so that what did not change keeps its identity
// and the rows drawn from it are not drawn again.
import { dequal } from 'dequal';

/**
 * `next`, with each record that equals (deeply) the record of the same key in `previous` replaced by
 * that previous record, and `previous` itself when every record and the order are unchanged. A record
 * without a key is compared with the record at the same place.
 */
export function mergeById<T>(previous: T[], next: T[], keyOf: (record: T) => string): T[] {
  const byKey = new Map<string, T>();
  previous.forEach((record, index) => byKey.set(keyOf(record) || `#${index}`, record));
  let unchanged = previous.length === next.length;
  const merged = next.map((record, index) => {
    const before = byKey.get(keyOf(record) || `#${index}`);
    const kept = before !== undefined && dequal(before, record) ? before : record;
    if (kept !== previous[index]) unchanged = false;
    return kept;
  });
  return unchanged ? previous : merged;
}

// The rows of a windowed list: a box as tall as all rows, holding only the rows in the window (and
// those the list asks to keep), each placed at its offset and measured as it is drawn.
import type { Virtualizer } from '@tanstack/react-virtual';
import type { ReactNode, Ref } from 'react';

export function WindowedRows({
  rows,
  renderRow,
  offset = 0,
  boxRef,
}: {
  rows: Virtualizer<HTMLDivElement, Element>;
  renderRow: (index: number) => ReactNode;
  /** Where the box starts inside the scrolling area, when the rows' offsets count from its top. */
  offset?: number;
  boxRef?: Ref<HTMLDivElement>;
}) {
  return (
    <div ref={boxRef} className="relative w-full" style={{ height: rows.getTotalSize() }}>
      {rows.getVirtualItems().map((row) => (
        <div
          key={row.key}
          data-index={row.index}
          ref={rows.measureElement}
          className="absolute top-0 left-0 w-full"
          style={{ transform: `translateY(${row.start - offset}px)` }}
        >
          {renderRow(row.index)}
        </div>
      ))}
    </div>
  );
}

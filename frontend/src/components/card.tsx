import type { HTMLAttributes } from 'react';
import { cx } from './class-names';

export interface CardProps extends HTMLAttributes<HTMLDivElement> {
  /**
   * The card holds a box that scrolls (a windowed table): its shadow is then drawn in pieces along
   * its edges, outside that box, so that a scroll repaints no blurred shadow. It looks the same.
   */
  holdsScroller?: boolean;
}

// `card` lets the stylesheet fit what meets the card's edges to its rounded corners.
const cardClass = 'card rounded-xl border border-rule bg-white';
const edgeClasses = ['card-shadow-top', 'card-shadow-bottom', 'card-shadow-left', 'card-shadow-right'];

export function Card({ className, children, holdsScroller = false, ...rest }: CardProps) {
  if (!holdsScroller) {
    return (
      <div className={cx(cardClass, 'shadow-card', className)} {...rest}>
        {children}
      </div>
    );
  }
  // WebKitGTK without compositing repaints everything under a scrolled box, and blurring a
  // rounded shadow as large as the card takes it several frames' time on each scroll. The pieces
  // are drawn first, as the card's own shadow would be, and only the top and bottom ones reach
  // under the box, as deep as the corners' radius (styles: .card-shadow).
  return (
    <div className="card-frame">
      {edgeClasses.map((edge) => (
        <div key={edge} aria-hidden="true" className={cx('card-shadow', edge)}>
          <div />
        </div>
      ))}
      <div className={cx(cardClass, 'card-over-shadow', className)} {...rest}>
        {children}
      </div>
    </div>
  );
}

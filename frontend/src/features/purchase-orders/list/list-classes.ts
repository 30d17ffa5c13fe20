// Class names the list's table, cards and filters share.
export const headClass = 'whitespace-nowrap px-4 py-2.5 text-left text-micro font-medium uppercase tracking-[0.14em] text-ink-500';
export const cellClass = 'px-4 py-3 align-top text-small';
export const fieldLabelClass = 'mb-1 block text-caption font-medium text-ink-600';

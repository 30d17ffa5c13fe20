/** The look of every plain text input, text area and date input of the page. */
export const inputClass =
  'w-full rounded-md border border-rule bg-white px-3 py-2 text-body text-ink-900 outline-none ' +
  'placeholder:text-ink-300 hover:border-ink-300 focus:border-accent-400 focus:ring-2 focus:ring-accent-500/20';

// Which field a refused prepare is about. The host answers with one sentence; the page
// turns it back into the field the user has to change, so the editor can bring that field
// into view instead of leaving the user to hunt for it.
import { isFilledItem, type EditorItem } from './editor-model';
import { joinDescriptionLines } from './editor-text';
import { parseIntOrZero } from '../../lib/money';

const byLabel = (label: string) => `[aria-label="${label}"]`;

const detailFields: readonly [RegExp, string][] = [
  [/^subject is required/, '#quotation-subject'],
  [/^recipient name/, '#quotation-recipient'],
  [/^note cannot be longer/, '[aria-labelledby="quotation-note-label"]'],
  [/^validity must/, byLabel('Validity')],
  [/^payment term must/, byLabel('Payment')],
  [/^invalid incoterm/, byLabel('Incoterm')],
  [/^discount percent cannot be/, '#quotation-discount'],
];

// The host counts only the lines it was sent, the filled ones, from 1.
function editorLineNumber(items: readonly EditorItem[], sentNumber: number): number | null {
  let seen = 0;
  for (let i = 0; i < items.length; i++) {
    if (!isFilledItem(items[i]) || ++seen !== sentNumber) continue;
    return i + 1;
  }
  return null;
}

function lineField(rest: string, where: string): string {
  if (rest.includes('unit of measure') || rest.includes('must use the unit')) return byLabel(`Unit of measure for ${where}`);
  if (rest.includes('quantity')) return byLabel(`Quantity for ${where}`);
  if (rest.includes('margin percent')) return byLabel(`Profit margin percentage for ${where}`);
  if (rest.includes('discount percent')) return byLabel(`Discount percentage for ${where}`);
  return byLabel(`Description for ${where}`);
}

/**
 * A selector for the first field at fault in a refused prepare, or null when the message
 * names no field the editor shows.
 */
export function fieldAtFault(message: string, items: readonly EditorItem[]): string | null {
  const text = message.trim();
  for (const [pattern, selector] of detailFields) if (pattern.test(text)) return selector;

  const numbered = /^item (\d+)(?: sub-item (\d+))?: (.*)$/s.exec(text);
  if (numbered) {
    const line = editorLineNumber(items, Number(numbered[1]));
    if (line === null) return null;
    const where = numbered[2] ? `sub-item ${numbered[2]} of line ${line}` : `line ${line}`;
    return lineField(numbered[3], where);
  }

  // Two checks of a whole line do not say which line; it is the first one sent that fails them.
  const filled = items.map((item, i) => ({ item, line: i + 1 })).filter(({ item }) => isFilledItem(item));
  if (text.startsWith('item description is required')) {
    const hit = filled.find(({ item }) => (item.subItems.length > 0 ? item.description : joinDescriptionLines(item.description, item.bullets)).trim() === '');
    return hit ? byLabel(`Description for line ${hit.line}`) : null;
  }
  if (text.startsWith('item quantity must')) {
    const hit = filled.find(({ item }) => item.subItems.length === 0 && parseIntOrZero(item.qty) === 0);
    return hit ? byLabel(`Quantity for line ${hit.line}`) : null;
  }
  return null;
}

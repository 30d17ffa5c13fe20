// The quotation note's markup on the page: read exactly as the host reads it (so the
// editor shows what the document will print), written back from the note editor's
// formatted content, and cleaned when pasted.

export interface Span {
  text: string;
  bold: boolean;
  italic: boolean;
}

export type Line = Span[];

export interface NoteBlock {
  kind: 'paragraph' | 'bullets' | 'numbers';
  start: number;
  /** A paragraph has one item of many lines; a list has one item of one line per entry. */
  items: Line[][];
}

export const noteLimit = 1000;

const isWordChar = (c: string | undefined) => c !== undefined && /[A-Za-z0-9_]/.test(c);
const hasEdgeSpace = (s: string) => /^\s|\s$/.test(s);

function emit(spans: Span[], text: string, bold: boolean, italic: boolean) {
  if (text === '') return;
  const last = spans[spans.length - 1];
  if (last && last.bold === bold && last.italic === italic) last.text += text;
  else spans.push({ text, bold, italic });
}

export function parseInline(text: string): Span[] {
  const spans: Span[] = [];
  let mark = 0;
  let i = 0;
  while (i < text.length) {
    if (text.startsWith('**', i)) {
      const close = text.indexOf('**', i + 2);
      const inner = close < 0 ? '' : text.slice(i + 2, close);
      if (inner !== '' && !hasEdgeSpace(inner)) {
        emit(spans, text.slice(mark, i), false, false);
        emit(spans, inner, true, false);
        i = close + 2;
        mark = i;
        continue;
      }
    }
    const c = text[i];
    if (c === '*' || c === '_') {
      const close = text.indexOf(c, i + 1);
      const inner = close < 0 ? '' : text.slice(i + 1, close);
      const bounded = c === '*' || (!isWordChar(text[i - 1]) && !isWordChar(text[close + 1]));
      if (inner !== '' && !hasEdgeSpace(inner) && bounded) {
        emit(spans, text.slice(mark, i), false, false);
        emit(spans, inner, false, true);
        i = close + 1;
        mark = i;
        continue;
      }
    }
    i++;
  }
  emit(spans, text.slice(mark), false, false);
  return spans;
}

function bulletText(line: string): string | null {
  if (line === '-') return '';
  if (line.startsWith('- ')) return line.slice(2).trim();
  return null;
}

function numberedText(line: string): { number: number; text: string } | null {
  const m = /^(\d+)\.[ \t]/.exec(line);
  if (!m) return null;
  const number = Number(m[1]);
  if (!Number.isSafeInteger(number) || number <= 0) return null;
  return { number, text: line.slice(m[1].length + 1).trim() };
}

export function parseNoteMarkup(source: string): NoteBlock[] {
  const blocks: NoteBlock[] = [];
  let paragraph: Line[] = [];
  let list: NoteBlock | null = null;
  const closeParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', start: 1, items: [paragraph] });
    paragraph = [];
  };
  const closeList = () => {
    if (list && list.items.length > 0) blocks.push(list);
    list = null;
  };
  const addEntry = (text: string) => {
    const spans = parseInline(text);
    if (spans.length > 0) list!.items.push([spans]);
  };

  for (const raw of source.replace(/\r\n/g, '\n').replace(/\r/g, '\n').split('\n')) {
    const line = raw.replace(/[ \t]+$/, '');
    if (line.trim() === '') {
      closeParagraph();
      closeList();
      continue;
    }
    const bullet = bulletText(line);
    if (bullet !== null) {
      closeParagraph();
      if (list?.kind !== 'bullets') {
        closeList();
        list = { kind: 'bullets', start: 1, items: [] };
      }
      addEntry(bullet);
      continue;
    }
    const numbered = numberedText(line);
    if (numbered !== null) {
      closeParagraph();
      if (list?.kind !== 'numbers') {
        closeList();
        list = { kind: 'numbers', start: numbered.number, items: [] };
      }
      addEntry(numbered.text);
      continue;
    }
    closeList();
    paragraph.push(parseInline(line.trim()));
  }
  closeParagraph();
  closeList();
  return blocks;
}

const ESCAPES: Record<string, string> = { '&': '&amp;', '<': '&lt;', '>': '&gt;', "'": '&#39;', '"': '&#34;' };
const escapeHtml = (text: string) => text.replace(/[&<>'"]/g, (c) => ESCAPES[c]);

function lineHtml(line: Line): string {
  return line
    .map((s) => (s.bold ? `<strong>${escapeHtml(s.text)}</strong>` : s.italic ? `<em>${escapeHtml(s.text)}</em>` : escapeHtml(s.text)))
    .join('');
}

const itemHtml = (item: Line[]) => item.map(lineHtml).join('<br>');

export function noteBlocksToHtml(blocks: readonly NoteBlock[]): string {
  return blocks
    .map((b) => {
      if (b.kind === 'paragraph') return b.items.length > 0 ? `<p>${itemHtml(b.items[0])}</p>` : '';
      const entries = b.items.map((item) => `<li>${itemHtml(item)}</li>`).join('');
      if (b.kind === 'bullets') return `<ul>${entries}</ul>`;
      return `${b.start === 1 ? '<ol>' : `<ol start="${b.start}">`}${entries}</ol>`;
    })
    .join('');
}

export function noteMarkupToHtml(source: string): string {
  return noteBlocksToHtml(parseNoteMarkup(source));
}

// ---------- Formatted content back to markup ----------

const DROPPED = new Set([
  'script', 'style', 'noscript', 'template', 'iframe', 'object', 'embed', 'svg', 'math', 'link', 'meta', 'title',
  'head', 'base', 'img', 'input', 'textarea', 'select', 'option', 'button',
]);
const BLOCKS = new Set([
  'p', 'div', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'blockquote', 'pre', 'section', 'article', 'header', 'footer',
  'aside', 'nav', 'main', 'address', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'figure',
  'figcaption', 'dl', 'dt', 'dd', 'hr', 'li',
]);

interface Run {
  text: string;
  bold: boolean;
  italic: boolean;
}

function writeRuns(runs: readonly Run[]): string {
  // Neighbouring runs of one style become one, so "**a****b**" is never written.
  const merged: Run[] = [];
  for (const r of runs) {
    const style = { bold: r.bold, italic: r.italic && !r.bold };
    const last = merged[merged.length - 1];
    if (last && last.bold === style.bold && last.italic === style.italic) last.text += r.text;
    else merged.push({ text: r.text, ...style });
  }
  return merged
    .map((r) => {
      if (!r.bold && !r.italic) return r.text;
      const m = /^(\s*)([\s\S]*?)(\s*)$/.exec(r.text)!;
      if (m[2] === '') return r.text;
      const marker = r.bold ? '**' : '*';
      return m[1] + marker + m[2] + marker + m[3];
    })
    .join('')
    .replace(/\s+/g, ' ')
    .trim();
}

class MarkupWriter {
  blocks: string[] = [];
  private lines: Run[][] = [[]];

  constructor(private readonly filter: boolean) {}

  flush() {
    const lines = this.lines.map(writeRuns).filter((l) => l !== '');
    if (lines.length > 0) this.blocks.push(lines.join('\n'));
    this.lines = [[]];
  }

  private inline(node: Node, bold: boolean, italic: boolean, into: Run[][]) {
    if (node.nodeType === Node.TEXT_NODE) {
      into[into.length - 1].push({ text: (node.nodeValue ?? '').replace(/\u00a0/g, ' '), bold, italic });
      return;
    }
    if (node.nodeType !== Node.ELEMENT_NODE) return;
    const tag = (node as Element).tagName.toLowerCase();
    if (this.filter && DROPPED.has(tag)) return;
    if (tag === 'br') {
      into.push([]);
      return;
    }
    const b = bold || tag === 'strong' || tag === 'b';
    const i = italic || tag === 'em' || tag === 'i';
    for (const child of Array.from(node.childNodes)) this.inline(child, b, i, into);
  }

  private list(el: Element, ordered: boolean) {
    const start = Math.max(1, Number.parseInt(el.getAttribute('start') ?? '1', 10) || 1);
    const entries: string[] = [];
    for (const li of Array.from(el.children)) {
      if (li.tagName.toLowerCase() !== 'li') continue;
      const lines: Run[][] = [[]];
      this.inline(li, false, false, lines);
      const text = lines.map(writeRuns).filter((l) => l !== '').join(' ');
      if (text !== '') entries.push(text);
    }
    if (entries.length === 0) return;
    this.blocks.push(entries.map((text, n) => (ordered ? `${start + n}. ${text}` : `- ${text}`)).join('\n'));
  }

  walk(node: Node, bold = false, italic = false) {
    for (const child of Array.from(node.childNodes)) {
      if (child.nodeType !== Node.ELEMENT_NODE) {
        this.inline(child, bold, italic, this.lines);
        continue;
      }
      const el = child as Element;
      const tag = el.tagName.toLowerCase();
      if (this.filter && DROPPED.has(tag)) continue;
      if (tag === 'ul' || tag === 'ol') {
        this.flush();
        this.list(el, tag === 'ol');
      } else if (BLOCKS.has(tag)) {
        this.flush();
        this.walk(el, bold, italic);
        this.flush();
      } else if (tag === 'br') {
        this.lines.push([]);
      } else if (el.querySelector(['ul', 'ol', ...BLOCKS].join(','))) {
        // An inline wrapper around blocks (a span holding paragraphs) is only its content.
        this.walk(el, bold || tag === 'strong' || tag === 'b', italic || tag === 'em' || tag === 'i');
      } else {
        this.inline(el, bold, italic, this.lines);
      }
    }
  }
}

/** The markup of formatted content: lists as "- " or numbered lines, blocks separated by a blank line. */
export function nodeToNoteMarkup(root: Node, filter = false): string {
  const writer = new MarkupWriter(filter);
  writer.walk(root);
  writer.flush();
  return writer.blocks.join('\n\n');
}

/** Pasted HTML as markup, or null when nothing visible is left. */
export function htmlToNoteMarkup(html: string): string | null {
  const doc = new DOMParser().parseFromString(html, 'text/html');
  const markup = nodeToNoteMarkup(doc.body, true);
  return markup.trim() === '' ? null : markup;
}

export function cleanPlainNote(text: string): string {
  const lines = text
    .replace(/\r\n/g, '\n')
    .replace(/\r/g, '\n')
    .split('\n')
    .map((l) => l.replace(/[ \t]+$/, ''));
  while (lines.length > 0 && lines[0].trim() === '') lines.shift();
  while (lines.length > 0 && lines[lines.length - 1].trim() === '') lines.pop();
  return lines.join('\n');
}

export function codePointLength(text: string): number {
  let n = 0;
  for (const _ of text) n++;
  return n;
}

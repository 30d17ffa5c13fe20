// The service's changelog, a small markdown subset: "## [version]" headings, "### "
// sections, paragraphs, "-" or "*" lists with indented continuation lines, and the
// inline marks `code`, **bold**, *italic* and [label](url).

export type Inline =
  | { type: 'text'; text: string }
  | { type: 'code'; text: string }
  | { type: 'bold'; children: Inline[] }
  | { type: 'italic'; children: Inline[] }
  | { type: 'link'; url: string; children: Inline[] };

export type Block = { type: 'para'; text: string } | { type: 'list'; items: string[] };

export interface ChangelogSection {
  title: string;
  body: Block[];
}

export interface ChangelogVersion {
  version: string;
  sections: ChangelogSection[];
}

function cutBefore(text: string, starts: (line: string) => boolean): string[] {
  const pieces: string[] = [];
  let current: string[] = [];
  for (const line of text.split(/\r?\n/)) {
    if (starts(line)) {
      pieces.push(current.join('\n'));
      current = [];
    }
    current.push(line);
  }
  pieces.push(current.join('\n'));
  return pieces;
}

const LIST_ITEM = /^[-*]\s+(.*)$/;

export function parseBlocks(body: string): Block[] {
  const blocks: Block[] = [];
  let para: string[] | null = null;
  let list: string[] | null = null;
  const closePara = () => {
    if (para !== null) blocks.push({ type: 'para', text: para.join(' ') });
    para = null;
  };
  const closeList = () => {
    if (list !== null) blocks.push({ type: 'list', items: list });
    list = null;
  };
  for (const raw of body.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '') {
      closePara();
      closeList();
      continue;
    }
    const item = LIST_ITEM.exec(line);
    if (item) {
      closePara();
      (list ??= []).push(item[1].trim());
    } else if (list !== null && /^\s/.test(raw)) {
      list[list.length - 1] += ' ' + line;
    } else {
      closeList();
      (para ??= []).push(line);
    }
  }
  closePara();
  closeList();
  return blocks;
}

export function parseChangelog(text: string): ChangelogVersion[] {
  const out: ChangelogVersion[] = [];
  const pieces = cutBefore(text, (l) => l.startsWith('## ['));
  for (const piece of pieces.slice(1)) {
    const close = piece.indexOf(']');
    if (close < 0) continue;
    const version = piece.slice('## ['.length, close).trim();
    const sections: ChangelogSection[] = [];
    for (const part of cutBefore(piece, (l) => l.startsWith('### ')).slice(1)) {
      const newline = part.indexOf('\n');
      const first = newline < 0 ? part : part.slice(0, newline);
      const title = first.slice('### '.length).trim();
      if (title === '') continue;
      sections.push({ title, body: parseBlocks(newline < 0 ? '' : part.slice(newline + 1)) });
    }
    out.push({ version, sections });
  }
  return out;
}

/** A link target that may be opened: https or mailto, without control characters. */
export function safeLinkURL(url: string): string | null {
  const trimmed = url.trim();
  if (!/^(https:\/\/|mailto:)/i.test(trimmed)) return null;
  if (/[\u0000-\u001f\u007f]/.test(trimmed)) return null;
  return trimmed;
}

// Left to right: the earliest mark wins; an unclosed mark is plain text.
const MARKS = /`([^`]+)`|\*\*(.+?)\*\*|\*([^*\n]+)\*|\[([^\]]*)\]\(([^)]*)\)/s;

export function parseInline(text: string): Inline[] {
  const out: Inline[] = [];
  let rest = text;
  const pushText = (t: string) => {
    if (t === '') return;
    const last = out[out.length - 1];
    if (last?.type === 'text') last.text += t;
    else out.push({ type: 'text', text: t });
  };
  for (;;) {
    const m = MARKS.exec(rest);
    if (!m) break;
    pushText(rest.slice(0, m.index));
    if (m[1] !== undefined) out.push({ type: 'code', text: m[1] });
    else if (m[2] !== undefined) out.push({ type: 'bold', children: parseInline(m[2]) });
    else if (m[3] !== undefined) out.push({ type: 'italic', children: parseInline(m[3]) });
    else {
      const url = safeLinkURL(m[5]);
      if (url === null) pushText(m[0]);
      else out.push({ type: 'link', url, children: parseInline(m[4]) });
    }
    rest = rest.slice(m.index + m[0].length);
  }
  pushText(rest);
  return out;
}

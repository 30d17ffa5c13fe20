import { describe, expect, it } from 'vitest';
import { cleanPlainNote, htmlToNoteMarkup, noteMarkupToHtml, parseInline, parseNoteMarkup } from './note-markup';

describe('note markup to HTML', () => {
  it.each([
    ['lines of one paragraph', 'First line\nsecond line', '<p>First line<br>second line</p>'],
    ['paragraph, bullets, numbers', 'Intro\n- one\n- two\n3. three', '<p>Intro</p><ul><li>one</li><li>two</li></ul><ol start="3"><li>three</li></ol>'],
    ['a list counts from its first number', '2. a\n7. b', '<ol start="2"><li>a</li><li>b</li></ol>'],
    ['1 then 5 is one list from 1', '1. a\n5. b', '<ol><li>a</li><li>b</li></ol>'],
    ['a blank line splits lists', '- a\n\n- b', '<ul><li>a</li></ul><ul><li>b</li></ul>'],
    ['an indented dash is text', '  - indented', '<p>- indented</p>'],
    ['a lone dash adds nothing', '-\n- ', ''],
    ['a lone number is text', '1. ', '<p>1.</p>'],
    ['escapes', 'a < b & c "q" \'s\'', '<p>a &lt; b &amp; c &#34;q&#34; &#39;s&#39;</p>'],
    ['line ends', 'a\r\nb\rc', '<p>a<br>b<br>c</p>'],
    ['a dash and a tab is text', '-\tx', '<p>-\tx</p>'],
  ])('%s', (_name, source, html) => {
    expect(noteMarkupToHtml(source)).toBe(html);
  });

  it.each([
    ['**bold** and *italic* and _also_', [['bold', 'b'], [' and ', ''], ['italic', 'i'], [' and ', ''], ['also', 'i']]],
    ['snake_case_name', [['snake_case_name', '']]],
    ['2 * 3 * 4', [['2 * 3 * 4', '']]],
    ['2*3*4', [['2', ''], ['3', 'i'], ['4', '']]],
    ['** not bold **', [['** not bold **', '']]],
    ['_a_b', [['_a_b', '']]],
  ])('inline runs of %s', (text, want) => {
    expect(parseInline(text).map((s) => [s.text, s.bold ? 'b' : s.italic ? 'i' : ''])).toEqual(want);
  });

  it('parses to blocks of lines of runs', () => {
    expect(parseNoteMarkup('3. x')).toEqual([{ kind: 'numbers', start: 3, items: [[[{ text: 'x', bold: false, italic: false }]]] }]);
    expect(parseNoteMarkup('  \n ')).toEqual([]);
  });
});

describe('pasted notes', () => {
  it.each([
    ['styled runs keep blanks outside markers', '<p>Price <b> firm </b>and <i>net</i></p>', 'Price **firm** and *net*'],
    ['bold wins over italic', '<strong><em>both</em></strong>', '**both**'],
    ['blocks become paragraphs', '<h2>Title</h2><div>a<br>b</div>', 'Title\n\na\nb'],
    ['lists keep their start', '<ol start="4"><li>x</li><li>y <b>z</b></li></ol><ul><li>u</li></ul>', '4. x\n5. y **z**\n\n- u'],
    ['a start below 1 counts from 1', '<ol start="0"><li>x</li></ol>', '1. x'],
    ['dropped elements lose their content', '<p>keep<script>bad()</script><button>no</button></p><style>p{}</style>', 'keep'],
    ['unknown elements keep their content', '<p><span>in <a href="#">link</a></span></p>', 'in link'],
  ])('%s', (_name, html, markup) => {
    expect(htmlToNoteMarkup(html)).toBe(markup);
  });

  it('gives nothing for HTML without visible text', () => {
    expect(htmlToNoteMarkup('<p> </p><img src="x">')).toBeNull();
  });

  it('round-trips its own HTML', () => {
    const markup = 'Intro **bold** *it*\nsecond\n\n- a\n- b\n\n3. c';
    expect(htmlToNoteMarkup(noteMarkupToHtml(markup))).toBe(markup);
  });

  it('cleans plain text', () => {
    expect(cleanPlainNote('\r\n  \nline one  \t\r\nline two\n\n')).toBe('line one\nline two');
  });
});

import { describe, expect, it } from 'vitest';
import { formatVersionLabel } from '../../lib/version';
import { parseBlocks, parseChangelog, parseInline } from './changelog';
import {
  dismissedKey,
  fromUpdateInfo,
  isDismissed,
  isOfflineFailure,
  readCachedUpdateState,
  storeUpdateState,
  updateBannerText,
  updateStateKey,
} from './update-state';
import { compareVersions } from './versions';
import { decideWhatsNew, type WhatsNewDecision } from './whats-new';

describe('versions', () => {
  it.each([
    ['v0.20.0', 'v0.20.0'],
    ['  vv1.2.3 ', 'v1.2.3'],
    ['', 'dev'],
    ['v', 'dev'],
    ['DEV', 'dev'],
    ['vDev', 'dev'],
    ['0.9.1', 'v0.9.1'],
  ])('label of %j is %s', (v, label) => {
    expect(formatVersionLabel(v)).toBe(label);
  });

  it.each([
    ['v0.20.0', '0.19.9', 1],
    ['0.9.0', 'v0.10.0', -1],
    ['v1.0.0', '1.0.0', 0],
    ['dev', 'v0.20.0', 0],
    ['v1.0', 'v0.20.0', 0],
    ['v1.0.0-rc1', 'v0.20.0', 0],
  ])('%s against %s → %d', (a, b, order) => {
    expect(compareVersions(a, b)).toBe(order);
  });
});

const changelog = [
  '# Changelog',
  'Intro text.',
  '## [Unreleased]',
  '### Added',
  '- Not out yet',
  '## [0.21.0] - 2025-05-01',
  '### Added',
  '- Later things',
  '## [0.20.0] - 2025-04-01',
  '### Fixed',
  '- Exports keep the **draft** number',
  '  across revisions',
  '- See [notes](https://kivo.example/n)',
  '',
  'A closing paragraph',
  'on two lines.',
  '### ',
  'A section without a title.',
  '## [0.19.1]',
  '### Changed',
  'Faster `Prepare`.',
  '## [0.18.2]',
  '### Changed',
  'Old news.',
].join('\n');

describe('what is new', () => {
  const shown = (d: WhatsNewDecision) => (d.kind === 'show' ? d.notes.map((n) => n.version) : d.kind);
  it.each<[string, string, string, string | null, unknown]>([
    ['versions after the seen one up to the running one', 'v0.20.0', changelog, 'v0.18.2', ['0.20.0', '0.19.1']],
    ['nothing when already seen', 'v0.20.0', changelog, 'v0.20.0', 'none'],
    ['nothing when seen is newer', 'v0.20.0', changelog, 'v0.21.0', 'none'],
    ['nothing for a stored dev', 'v0.20.0', changelog, 'dev', 'none'],
    ['nothing for a dev build', 'dev', changelog, 'v0.18.2', 'none'],
    ['nothing for a blank changelog', 'v0.20.0', '  \n', 'v0.18.2', 'none'],
    ['first run stores the version', 'v0.20.0', changelog, null, 'first-run'],
  ])('%s', (_n, running, text, seen, out) => {
    expect(shown(decideWhatsNew(running, text, seen))).toEqual(out);
  });

  it('parses sections, lists with continuations, and paragraphs', () => {
    const v = parseChangelog(changelog).find((x) => x.version === '0.20.0')!;
    expect(v.sections).toEqual([
      {
        title: 'Fixed',
        body: [
          { type: 'list', items: ['Exports keep the **draft** number across revisions', 'See [notes](https://kivo.example/n)'] },
          { type: 'para', text: 'A closing paragraph on two lines.' },
        ],
      },
    ]);
  });

  it('starts a paragraph after a list on an unindented line', () => {
    expect(parseBlocks('- one\ntwo')).toEqual([
      { type: 'list', items: ['one'] },
      { type: 'para', text: 'two' },
    ]);
  });

  it.each([
    ['an https link', '[site](https://k.example)', [{ type: 'link', url: 'https://k.example', children: [{ type: 'text', text: 'site' }] }]],
    ['a mailto link', '[mail](MAILTO:a@k.example)', [{ type: 'link', url: 'MAILTO:a@k.example', children: [{ type: 'text', text: 'mail' }] }]],
    ['an http link stays text', '[site](http://k.example)', [{ type: 'text', text: '[site](http://k.example)' }]],
    ['a script link stays text', '[x](javascript:alert(1))', [{ type: 'text', text: '[x](javascript:alert(1))' }]],
    [
      'marks in order',
      'a `b` **c** *d*',
      [
        { type: 'text', text: 'a ' },
        { type: 'code', text: 'b' },
        { type: 'text', text: ' ' },
        { type: 'bold', children: [{ type: 'text', text: 'c' }] },
        { type: 'text', text: ' ' },
        { type: 'italic', children: [{ type: 'text', text: 'd' }] },
      ],
    ],
    ['a bold link label', '[**x**](https://k.example)', [{ type: 'link', url: 'https://k.example', children: [{ type: 'bold', children: [{ type: 'text', text: 'x' }] }] }]],
    ['an unclosed mark', 'a *b', [{ type: 'text', text: 'a *b' }]],
  ])('inline: %s', (_n, text, out) => {
    expect(parseInline(text)).toEqual(out);
  });
});

describe('update state', () => {
  it.each([
    ['reach the update service: connection refused', true],
    ['Network is unreachable', true],
    ['ECONNRESET', true],
    ['request Timeout', true],
    ['update manifest is not valid JSON', false],
    ['', false],
  ])('%j is offline: %s', (text, offline) => {
    expect(isOfflineFailure(text)).toBe(offline);
  });

  it('serves the last good answer, marked offline', () => {
    const state = fromUpdateInfo({ Current: 'v0.20.0', Latest: 'v0.21.0', UpdateAvailable: true }, false);
    storeUpdateState(localStorage, state);
    expect(readCachedUpdateState(localStorage)).toEqual({ ...state, offline: true });
    expect(updateBannerText({ ...state, offline: true })).toBe(
      'Kivo v0.21.0 is available (you have v0.20.0). Last checked while offline. See the release notes to download it.',
    );
  });

  it.each([
    ['not JSON', '{'],
    ['no Latest', '{"Current":"v1.0.0"}'],
    ['a number Latest', '{"Latest":21}'],
  ])('ignores a cached state that is %s', (_n, text) => {
    localStorage.setItem(updateStateKey, text);
    expect(readCachedUpdateState(localStorage)).toBeNull();
  });

  it('words a required update', () => {
    const state = fromUpdateInfo(
      { Current: '0.19.0', Latest: 'v0.21.0', DownloadURL: 'https://dl', UpdateAvailable: true, Required: true },
      false,
    );
    expect(updateBannerText(state)).toBe(
      'This Kivo (v0.19.0) is below the minimum supported version. Please update to v0.21.0 to keep working. ' +
        'Download the installer for your system — it handles the rest.',
    );
  });

  it.each([
    ['dismissed with "1"', 'v0.21.0', '1', true],
    ['another value', 'v0.21.0', 'yes', false],
    ['never dismissed', 'v0.21.0', null, false],
    ['no latest version', '', null, true],
  ])('the banner for %s', (_n, latest, stored, dismissed) => {
    if (stored !== null) localStorage.setItem(dismissedKey(latest), stored);
    expect(isDismissed(localStorage, latest)).toBe(dismissed);
  });
});

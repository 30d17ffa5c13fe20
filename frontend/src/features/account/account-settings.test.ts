import { describe, expect, it } from 'vitest';
import {
  avatarInitials,
  avatarProblem,
  profileNameToSend,
  splitImageDataURL,
  updateCheckFailureText,
  updateStatusText,
} from './account-settings';

describe('profile picture checks', () => {
  it.each([
    ['a small PNG', { size: 1000, type: 'image/png' }, null],
    ['exactly 512 KB of WebP', { size: 524_288, type: 'image/webp' }, null],
    ['a 600 KB JPEG', { size: 600 * 1024, type: 'image/jpeg' }, 'That picture is over 512KB. Choose a smaller file.'],
    ['a BMP', { size: 1000, type: 'image/bmp' }, 'Pictures must be PNG, JPEG, GIF, or WebP.'],
    ['an SVG', { size: 1000, type: 'image/svg+xml' }, 'Pictures must be PNG, JPEG, GIF, or WebP.'],
  ])('%s', (_n, file, problem) => {
    expect(avatarProblem(file)).toBe(problem);
  });

  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', { mime: 'image/png', base64: 'iVBORw0KGgo=' }],
    ['data:image/gif;base64,R0lGODlh', { mime: 'image/gif', base64: 'R0lGODlh' }],
    ['data:text/plain;base64,aGk=', null],
    ['data:image/png,rawbytes', null],
    ['data:image/png;base64,', null],
    [42, null],
  ])('splits %j', (url, parts) => {
    expect(splitImageDataURL(url)).toEqual(parts);
  });

  it.each([
    ['ana putri', 'AN'],
    ['A', 'A'],
    ['', ''],
  ])('stands %j in as %j', (name, initials) => {
    expect(avatarInitials(name)).toBe(initials);
  });
});

describe('profile name', () => {
  it.each([
    ['  Ana Putri ', 'Ana Putri', ''],
    ['Ana P.', 'Ana Putri', 'Ana P.'],
    ['  ', 'Ana Putri', ''],
  ])('field %j with current %j sends %j', (field, current, sent) => {
    expect(profileNameToSend(field, current)).toBe(sent);
  });
});

describe('update check words', () => {
  it.each([
    [{ Latest: 'v0.22.0', Required: true, UpdateAvailable: true }, 'Update required — v0.22.0 is the minimum supported.'],
    [{ Latest: 'v0.21.0', Required: false, UpdateAvailable: true }, 'v0.21.0 is available.'],
    [{ Latest: 'v0.20.0', Required: false, UpdateAvailable: false }, "You're up to date."],
  ])('status of %j', (info, text) => {
    expect(updateStatusText(info)).toBe(text);
  });

  it.each([
    ['reach the update service: connection refused', "You're offline. Connect and try again."],
    ['Network is down', "You're offline. Connect and try again."],
    ['ECONNRESET', "You're offline. Connect and try again."],
    ['request TIMEOUT', "You're offline. Connect and try again."],
    ['update manifest: bad JSON', 'update manifest: bad JSON'],
  ])('failure %j reads %j', (failure, text) => {
    expect(updateCheckFailureText(failure)).toBe(text);
  });
});

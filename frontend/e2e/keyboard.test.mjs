// The main flow with the keyboard alone, at the window's size: activate the first account, sign in,
// skip the tour, write a one-line quotation, prepare it and export it — through a real kivo-server on
// a fresh schema of the test cluster. Only Tab, Shift+Tab, arrows, Enter, Space and typing are used,
// and every stop on the way must show where the focus is, in view and not covered by the header or
// the action bar.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { STEP_MS } from './harness.mjs';
import { harnessWithService } from './service.mjs';

const admin = { email: 'kim@kivo.example', name: 'Kim Keys', password: 'keyboard only please' };

let service;
const rig = harnessWithService({
  name: 'keyboard',
  token: 'e2e-keyboard-token-0123456789',
  viewport: { width: 1024, height: 768 },
});
const { shot } = rig;
let page;

before(async () => {
  page = await rig.start();
  service = rig.service;
}, { timeout: 4 * STEP_MS });

after(async () => {
  await rig.stop();
}, { timeout: 3 * STEP_MS });

// Where the focus is and whether a person can see it: the element shows a focus ring or outline,
// lies inside the window and is the element found at its own centre (nothing sticky covers it).
function focusNow() {
  const el = document.activeElement;
  if (!el || el === document.body || el === document.documentElement) return { where: 'nothing', visible: false };
  const label = el.getAttribute('aria-label') || el.labels?.[0]?.textContent || el.getAttribute('placeholder') || el.textContent;
  const where = `${el.tagName.toLowerCase()} "${(label ?? '').trim().slice(0, 60)}"`;
  const s = getComputedStyle(el);
  const transparent = (c) => c === 'transparent' || /(,\s*0|\/\s*0)\)$/.test(c.trim());
  const outline = s.outlineStyle !== 'none' && parseFloat(s.outlineWidth) >= 1 && !transparent(s.outlineColor);
  // A ring is a box shadow of some colour that spreads or blurs beyond the element.
  const ring = s.boxShadow.split(/,(?![^(]*\))/).some((shadow) => {
    const colour = shadow.match(/(?:rgba?|color|oklab|oklch)\([^)]*\)|#[0-9a-f]+/i)?.[0] ?? '';
    const [, , blur = 0, spread = 0] = (shadow.replace(colour, '').match(/-?[\d.]+px/g) ?? []).map(parseFloat);
    return colour !== '' && !transparent(colour) && (blur > 0 || spread > 0);
  });
  const r = el.getBoundingClientRect();
  const inView = r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
  const hit = inView ? document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2) : null;
  const uncovered = hit !== null && (el === hit || el.contains(hit) || hit.contains(el));
  return { where, outline, ring, inView, uncovered, visible: (outline || ring) && inView && uncovered };
}

let stops = 0;
// Presses Tab (or Shift+Tab) until the target has the focus; each stop on the way is checked. A
// target the page has already focused (a first field, say) takes no key press.
async function tabTo(target, { back = false, max = 80 } = {}) {
  if (await target.evaluate((el) => el === document.activeElement)) return;
  for (let i = 0; i < max; i++) {
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
    stops++;
    // The focus ring fades in; it is judged once its transition has ended.
    await page.evaluate(() => Promise.all((document.activeElement?.getAnimations() ?? []).map((a) => a.finished.catch(() => {}))));
    const now = await page.evaluate(focusNow);
    assert.ok(now.visible, `on the way to ${target}, focus is not visible on ${now.where}: ${JSON.stringify(now)}`);
    if (await target.evaluate((el) => el === document.activeElement)) return;
  }
  throw new Error(`not reached with ${max} presses of ${back ? 'Shift+Tab' : 'Tab'}: ${target}`);
}

async function tabAndType(target, text, options) {
  await tabTo(target, options);
  await page.keyboard.type(text);
}

async function tabAndPress(target, key = 'Enter', options) {
  await tabTo(target, options);
  await page.keyboard.press(key);
}

test('sign in, write a one-line quotation, prepare and export it with the keyboard alone', { timeout: 8 * STEP_MS }, async () => {
  const code = await service.inviteFirstAdmin(admin.email, admin.name);

  // Activation and sign-in.
  await tabAndPress(page.getByRole('button', { name: 'Activate with an invite code' }));
  await tabAndType(page.getByLabel('Invite code'), code);
  await tabAndType(page.getByLabel('New password', { exact: true }), admin.password);
  await tabAndType(page.getByLabel('Confirm password', { exact: true }), admin.password);
  await page.keyboard.press('Enter');
  await page.getByText('Your account is activated. Sign in with your new password.').waitFor();
  await tabAndPress(page.getByRole('button', { name: 'Finish — back to sign in' }));
  await tabAndType(page.getByLabel('Email'), admin.email);
  await tabAndType(page.getByLabel('Password', { exact: true }), admin.password);
  await tabAndPress(page.getByRole('button', { name: 'Sign in' }));
  await page.getByRole('heading', { name: 'Workspaces' }).waitFor();
  await shot('keyboard-01-home');

  // Into the editor; the tour offered to a new user is skipped from its card.
  await tabAndPress(page.getByRole('button', { name: 'Open Quotation' }));
  const skip = page.getByRole('button', { name: 'Skip Features Tutorial' });
  await skip.waitFor();
  // The card takes the focus on its title; Skip sits above it.
  await page.getByRole('dialog').getByRole('heading').first().waitFor();
  await page.waitForFunction(() => document.activeElement?.closest('[role="dialog"]') != null, null, { timeout: STEP_MS });
  await tabAndPress(skip, 'Enter', { back: true });
  await skip.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: 'Quotation details' }).waitFor();

  // The details: subject, the first client from the list, recipient.
  await tabAndType(page.locator('#quotation-subject'), 'Keyboard pump set');
  const customer = page.getByRole('combobox', { name: 'Customer' });
  await tabTo(customer);
  await page.keyboard.press('ArrowDown');
  await page.getByRole('listbox').waitFor();
  await page.keyboard.press('Enter');
  await page.getByRole('listbox').waitFor({ state: 'detached' });
  const client = (await customer.innerText()).trim();
  assert.ok(client !== '', 'a client was chosen');
  await tabAndType(page.getByLabel('Recipient name'), 'Budi Santoso');

  // One line: description, quantity, unit price.
  await tabAndType(page.getByLabel('Description for line 1'), 'Centrifugal pump 5 kW');
  await tabAndType(page.getByLabel('Quantity for line 1'), '2');
  await tabAndType(page.getByLabel('Unit price for line 1'), '1.500.000');
  await page.getByText('Rp3.000.000').first().waitFor();
  await shot('keyboard-02-editor');

  // Prepare and export from the action bar.
  await tabAndPress(page.getByRole('button', { name: 'Prepare', exact: true }));
  await page.getByText('Quotation prepared. Review the totals before exporting.').waitFor();
  await shot('keyboard-03-prepared');
  await tabAndPress(page.getByRole('button', { name: 'Export PDF' }));
  await page.getByText(/^Quotation \d{10} exported to .+\.pdf\.$/).waitFor();
  await shot('keyboard-04-exported');

  const pdfs = (await readdir(join(rig.home, 'dialogs'))).filter((f) => f.endsWith('.pdf'));
  assert.equal(pdfs.length, 1, `one PDF written: ${pdfs}`);
  assert.equal((await readFile(join(rig.home, 'dialogs', pdfs[0]))).subarray(0, 5).toString(), '%PDF-');
  assert.ok(stops > 10, `the flow went through the page by Tab (${stops} stops)`);
  assert.deepEqual(rig.problems, []);
});

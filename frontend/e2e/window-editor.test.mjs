// The editor in the real window (WebKitGTK under Xvfb), with keys pressed on the display as a
// person presses them: the field a refused prepare focuses keeps every key typed at once, and
// leaving while an export is being finished asks nothing once it is done.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { STEP_MS } from './harness.mjs';
import { leavingService, user } from './leaving-stand-in.mjs';
import { windowRig } from './real-window.mjs';

const service = leavingService();
const rig = windowRig({ name: 'editor', serve: service.serve });

before(() => rig.start(), { timeout: 2 * STEP_MS });
after(() => rig.stop(), { timeout: 2 * STEP_MS });

// The page's side, run in the window: sign in and fill a one-line quotation with no recipient.
// Serialised into the page with the steps that follow it, so it names nothing from this module.
async function openFilledEditor({ email, userId }) {
  const until = async (what, test) => {
    const end = Date.now() + 60_000;
    for (;;) {
      const v = test();
      if (v) return v;
      if (Date.now() > end) throw new Error(`${what}: not within 60 s`);
      await new Promise((r) => setTimeout(r, 20));
    }
  };
  const fill = (el, value) => {
    Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  };
  const button = (text) => [...document.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
  const labelled = (label) => document.querySelector(`[aria-label="${label}"]`);
  // This device has seen the release notes and taken the tours, so nothing opens over the editor.
  localStorage.setItem('kivo-seen-version', 'v0.20.0');
  localStorage.setItem(`kivo-features-tutorial:${userId}`, JSON.stringify({ version: 1, completed: { quotation: true, 'purchase-order': true } }));
  fill(await until('the sign-in form', () => document.getElementById('signin-email')), email);
  fill(document.getElementById('signin-password'), 'any password');
  document.querySelector('form button[type=submit]').click();
  (await until('the home screen', () => button('Open Quotation'))).click();
  // The client list comes after the editor shows; a prepare before it names no client.
  await until('the client', () => labelled('Customer')?.textContent.includes('PT Pelanggan'));
  fill(await until('the editor', () => document.getElementById('quotation-subject')), 'Supply of pumps');
  fill(labelled('Description for line 1'), 'Centrifugal pump');
  fill(labelled('Quantity for line 1'), '2');
  fill(labelled('Unit price for line 1'), '1650000');
  return { until, fill, button, labelled };
}

test('the real window: the field a refused prepare focuses keeps every key typed at once', { timeout: 10 * STEP_MS }, async () => {
  const steps = async (args, ask) => {
    const { until, fill, labelled } = await (0, eval)(`(${args.open})`)(args);
    const kept = [];
    for (const typed of args.typed) {
      // Ctrl+Enter pressed in another field, and the name typed the moment the focus lands.
      labelled('Unit price for line 1').focus();
      await ask({ keys: ['Control_L+Return'] });
      const field = await until('the focus on Recipient name', () => document.activeElement?.id === 'quotation-recipient' && document.activeElement);
      let letGo = 0;
      const count = (e) => e.key.length === 1 && letGo++;
      document.addEventListener('keyup', count, true);
      await ask({ keys: [...typed] });
      // Every key pressed is let go: once all are, whatever reached the field is there.
      await until('the keys let go', () => letGo >= typed.length);
      document.removeEventListener('keyup', count, true);
      kept.push(field.value);
      if (kept.length === 1) await ask({ shot: 'window-refused-prepare-typed' });
      fill(field, '');
    }
    return kept;
  };
  const typed = ['Budi', 'qwer', 'Budi'];
  const kept = await rig.run(steps, { open: openFilledEditor.toString(), email: user.email, userId: user.id, typed });
  assert.deepEqual(kept, typed);
});

test('the real window: leaving while an export is being finished asks nothing once it is done', { timeout: 10 * STEP_MS }, async () => {
  const steps = async (args, ask) => {
    const { until, fill, button } = await (0, eval)(`(${args.open})`)(args);
    const text = () => document.body.textContent;
    const question = () => document.querySelector('[role="alertdialog"]');
    fill(document.getElementById('quotation-recipient'), 'Budi');
    localStorage.setItem('kivo-export-dir', args.exportDir); // the save dialog opens there
    // The page takes a typed value in a microtask; Prepare reads what it has taken.
    await new Promise((r) => setTimeout(r, 0));
    button('Prepare').click();
    await until('the prepared quotation', () => text().includes('Quotation prepared.') && !button('Export PDF').disabled);
    await ask({ call: 'holdDocument' });
    button('Export PDF').click();
    await ask({ keys: ['Return'], window: 'Save Quotation' });
    // The service has answered the export; the host is still at its last step, which is held.
    await ask({ call: 'documentHeld' });
    const rendering = text().includes('Rendering PDF…');
    [...document.querySelectorAll('nav[aria-label="Primary"] button')].find((b) => b.textContent.trim() === 'Archive').click();
    const asked = (await until('the question', question)).textContent;
    await ask({ shot: 'window-export-left-asked' });
    await ask({ call: 'letDocumentGo' });
    await until('the export told', () => text().includes('Quotation 1502260042 exported to'));
    const askedAfter = question() !== null;
    await ask({ shot: 'window-export-left' });
    return { rendering, asked, askedAfter };
  };
  const on = { holdDocument: () => service.holdDocument(), documentHeld: () => service.documentHeld, letDocumentGo: () => service.letDocumentGo() };
  const seen = await rig.run(steps, { open: openFilledEditor.toString(), email: user.email, userId: user.id, exportDir: rig.home }, on);
  assert.equal(seen.rendering, true, 'the export was already over when the person left');
  assert.match(seen.asked, /Discard unsaved changes\?/);
  assert.equal(seen.askedAfter, false, 'the question stayed after the export was done');
});

// axe-core on the page as it is now: the accessibility rules a screen reader or a keyboard user
// depends on, checked on every screen a browser test reaches. Any violation fails the step and is
// reported with the elements at fault, so the message alone says what to mend. With
// KIVO_E2E_AXE_LOG naming a file, violations are written there instead, to survey a change whole.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const axeSource = await readFile(require.resolve('axe-core/axe.min.js'), 'utf8');

// Lets entrance transitions end first (colour contrast is measured on what is painted); endless
// ones, such as a loading pulse, are left running.
async function settle(page) {
  await page.evaluate(() =>
    Promise.race([
      Promise.all(
        document
          .getAnimations()
          .filter((a) => Number.isFinite(a.effect?.getComputedTiming().endTime ?? Infinity))
          .map((a) => a.finished.catch(() => {})),
      ),
      new Promise((resolve) => setTimeout(resolve, 5000)),
    ]),
  );
}

/** The violations on the page now, each as one line per element at fault. */
export async function axeViolations(page) {
  await settle(page);
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource);
  const found = await runAxe(page);
  // A state change that lands while axe runs (a button enabled once a reply comes, on a loaded
  // machine) starts a colour transition after the settle: contrast is then measured on a colour
  // half-way. Such a finding is looked at again once that transition ends; a real one stays.
  if (!found.some((v) => v.id === 'color-contrast')) return found;
  await settle(page);
  return runAxe(page);
}

function runAxe(page) {
  return page.evaluate(async () => {
    // The customer preview frame shows the printed document, which the page does not draw.
    const result = await window.axe.run(document, { resultTypes: ['violations'], iframes: false });
    return result.violations.map((v) => ({
      id: v.id,
      impact: v.impact,
      help: v.help,
      nodes: v.nodes.map((n) => `${n.target.join(' ')}: ${n.failureSummary.replace(/\s+/g, ' ')}`),
    }));
  });
}

/** Fails with every violation listed when the page has any. */
export async function assertAccessible(page, where) {
  const found = await axeViolations(page);
  if (found.length === 0) return;
  const lines = found.flatMap((v) => [`${v.impact} ${v.id}: ${v.help}`, ...v.nodes.map((n) => `    ${n}`)]);
  if (process.env.KIVO_E2E_AXE_LOG) {
    const { appendFile } = await import('node:fs/promises');
    await appendFile(process.env.KIVO_E2E_AXE_LOG, `== ${where}\n${lines.join('\n')}\n`);
    return;
  }
  throw new Error(`${where}: ${found.length} accessibility violation(s)\n${lines.join('\n')}`);
}

// Headless Chromium on a page served from localhost: Debian's binary, a
// fresh profile, and no background traffic (this machine has no network).
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';

const flags = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Opens `url` and waits until the page says it is ready. The result holds
// the page, the page errors seen so far and close(), which also removes
// the profile.
export async function openPage(url) {
  const userDataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'quaven-e2e-chromium-'));
  const pageErrors = [];
  let context;
  const close = async () => {
    if (context) await context.close();
    fs.rmSync(userDataDir, { recursive: true, force: true });
  };
  try {
    context = await chromium.launchPersistentContext(userDataDir, {
      executablePath: '/usr/bin/chromium',
      headless: true,
      args: flags,
      timeout: 60_000,
    });
    context.setDefaultTimeout(30_000);
    const page = context.pages()[0] || (await context.newPage());
    page.on('pageerror', (e) => pageErrors.push(String(e)));
    await page.goto(url + '/');
    await page.waitForFunction(() => document.getElementById('state').textContent === 'ready');
    return { page, pageErrors, close };
  } catch (e) {
    await close();
    throw e;
  }
}

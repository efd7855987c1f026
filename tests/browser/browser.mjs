// What both browser tests start from: the Chromium binary and playwright-core's driver for it.

import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

// The exit status of a test that could not run here (CTest's SKIP_RETURN_CODE).
export const kSkipStatus = 77;

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (!dir) continue;
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch {
      // not in this directory
    }
  }
  return null;
}

// Chromium is $CHROMIUM, else the first `chromium` on PATH. Gives { browserPath, chromium }, or
// null after printing why the test is skipped (no browser, or playwright-core not installed).
export async function findBrowser() {
  const browserPath = process.env.CHROMIUM || findOnPath('chromium');
  if (!browserPath) {
    console.log('SKIP: no chromium on PATH and CHROMIUM is not set (scripts/install-deps browser)');
    return null;
  }
  try {
    const { chromium } = await import('playwright-core');
    return { browserPath, chromium };
  } catch {
    console.log('SKIP: playwright-core is not installed (scripts/install-deps browser)');
    return null;
  }
}

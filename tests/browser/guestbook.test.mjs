// Drives the sample deployment in headless Chromium: the real server binary, started from the
// repository root, serves views/, css/ and images/; the page is used as a visitor would use it.
//
//   node tests/browser/guestbook.test.mjs [path/to/guestbook]
//
// The binary defaults to $GUESTBOOK_BINARY, else build/guestbook. Chromium is $CHROMIUM, else
// the first `chromium` on PATH; without it or without the installed playwright-core the test is
// skipped (exit status 77). Exit status 0 when every step passed, 1 otherwise.

import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { connect } from 'node:net';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

import { findBrowser, kSkipStatus } from './browser.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '..', '..');
const port = 1337;
const origin = `http://127.0.0.1:${port}`;
const binary = resolve(
  process.argv[2] || process.env.GUESTBOOK_BINARY || join(root, 'build', 'guestbook'),
);
const artifacts = join(here, 'artifacts');

// A name that would run script if the page ever printed it as markup.
const hostileName = '<b>x</b><script>window.pwned=1</script>';
const hostileMessage = 'Fish & "chips" \'n\' <i>peas</i>';

class Failure extends Error {}

function check(ok, message) {
  if (!ok) throw new Failure(message);
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function portAnswers() {
  return new Promise((done) => {
    const socket = connect({ host: '127.0.0.1', port });
    socket.once('connect', () => {
      socket.destroy();
      done(true);
    });
    socket.once('error', () => done(false));
  });
}

// The server, with the tail of what it printed, for failure messages.
function startServer() {
  const child = spawn(binary, [], { cwd: root, stdio: ['ignore', 'pipe', 'pipe'] });
  const server = { child, output: '', exited: null };
  const keep = (chunk) => {
    server.output = (server.output + chunk.toString()).slice(-4000);
  };
  child.stdout.on('data', keep);
  child.stderr.on('data', keep);
  child.on('exit', (code, signal) => {
    server.exited = signal ? `signal ${signal}` : `status ${code}`;
  });
  child.on('error', (err) => {
    server.exited = `spawn error: ${err.message}`;
  });
  return server;
}

async function waitForServer(server) {
  const deadline = Date.now() + 15000;
  while (Date.now() < deadline) {
    check(server.exited === null, `the server ended at start-up (${server.exited})`);
    if (await portAnswers()) return;
    await sleep(50);
  }
  throw new Failure(`nothing answered on port ${port} within 15 s`);
}

async function stopServer(server) {
  if (server.exited !== null) return;
  const gone = new Promise((done) => server.child.once('exit', done));
  server.child.kill('SIGTERM');
  await Promise.race([gone, sleep(3000)]);
  if (server.exited === null) server.child.kill('SIGKILL');
}

// Ids of the listed entries, top first, as the page shows them.
const listedIds = (page) =>
  page.$$eval('#entries > .entry', (items) => items.map((item) => item.id));

async function entryText(page, id) {
  return page.$eval(`#entry-${id}`, (item) => ({
    name: item.querySelector('.entry-name')?.textContent,
    message: item.querySelector('.entry-message')?.textContent,
    elementsInName: item.querySelector('.entry-name')?.children.length,
  }));
}

async function checkNoScriptRan(page) {
  const pwned = await page.evaluate(() => typeof window.pwned);
  check(pwned === 'undefined', 'the script in the posted name ran');
}

async function post(page, name, message) {
  await page.fill('#entry-form [name=name]', name);
  await page.fill('#entry-form [name=message]', message);
  await page.click('#entry-form button[type=submit]');
}

// Clicks the delete button of one entry and checks that the entry showed that it was being
// deleted. An observer notes the state as it happens, so a slow machine cannot miss it.
// Returns the entry's locator.
async function startDelete(page, id) {
  await page.evaluate((itemId) => {
    const item = document.getElementById(itemId);
    window.sawDeleting = false;
    const seen = () =>
      item.classList.contains('deleting') && item.textContent.includes('Deleting...');
    new MutationObserver(() => {
      if (seen()) window.sawDeleting = true;
    }).observe(item, { attributes: true, childList: true, subtree: true, characterData: true });
  }, `entry-${id}`);
  const item = page.locator(`#entry-${id}`);
  await item.locator('button.delete').click();
  await page.waitForFunction(() => window.sawDeleting === true, null, { timeout: 5000 });
  return item;
}

const steps = [];
let passed = 0;
let failed = 0;

function step(name, body) {
  steps.push({ name, body });
}

async function main() {
  const found = await findBrowser();
  if (!found) return kSkipStatus;
  const { browserPath, chromium } = found;
  try {
    accessSync(binary, constants.X_OK);
  } catch {
    console.error(`FAIL: no server binary at ${binary} (build it, or pass its path)`);
    return 1;
  }
  if (await portAnswers()) {
    console.error(`FAIL: port ${port} is already taken; stop whatever listens there first`);
    return 1;
  }

  const server = startServer();
  // An interrupted run (Ctrl-C, a test time-out) still takes its server down.
  for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
      if (server.exited === null) server.child.kill('SIGKILL');
      process.exit(1);
    });
  }
  let browser = null;
  const problems = []; // console errors, page errors, failed and off-site requests
  try {
    await waitForServer(server);
    browser = await chromium.launch({
      executablePath: browserPath,
      headless: true,
      args: [
        '--headless',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    });
    const context = await browser.newContext({ viewport: { width: 900, height: 1000 } });
    context.setDefaultTimeout(10000);
    // The page must work on its own: anything it asks of another origin is refused and noted.
    await context.route('**/*', (route) => {
      const url = route.request().url();
      if (url.startsWith(`${origin}/`)) return route.continue();
      problems.push(`request to another origin: ${url}`);
      return route.abort();
    });
    const page = await context.newPage();
    page.on('console', (msg) => {
      if (msg.type() !== 'error') return;
      // The browser reports the refused delete below on the console; that one is expected.
      const refusedDelete =
        msg.location().url.includes('/guestbook/') && msg.text().includes('404');
      if (!refusedDelete) problems.push(`console error: ${msg.text()}`);
    });
    page.on('pageerror', (err) => problems.push(`script error: ${err.message}`));
    page.on('requestfailed', (req) => {
      if (req.url().startsWith(origin))
        problems.push(`request failed: ${req.method()} ${req.url()} (${req.failure()?.errorText})`);
    });
    page.on('response', (res) => {
      if (res.status() >= 400 && !res.url().includes('/guestbook/'))
        problems.push(`${res.status()} for ${res.url()}`);
    });

    step('the page shows the two seed entries', async () => {
      const res = await page.goto(`${origin}/`);
      check(res && res.status() === 200, `GET / answered ${res && res.status()}`);
      check((await page.title()) === 'Guestbook', `title is ${JSON.stringify(await page.title())}`);
      const ids = await listedIds(page);
      check(
        JSON.stringify(ids) === JSON.stringify(['entry-1', 'entry-2']),
        `listed ${JSON.stringify(ids)}, expected entry-1 then entry-2`,
      );
      for (const id of [1, 2]) {
        const { name, message } = await entryText(page, id);
        check(name && message, `seed entry ${id} shows no name or message`);
      }
      const buttons = await page.locator('button.delete').count();
      check(buttons === 2, `expected a delete button per entry, found ${buttons}`);
    });

    step('the stylesheet and the logo load', async () => {
      const styled = await page.$eval('.card', (el) => getComputedStyle(el).borderTopStyle);
      check(styled === 'solid', `/css/style.css seems not applied (card border ${styled})`);
      const logo = await page.$eval('img.logo', (img) => img.complete && img.naturalWidth > 0);
      check(logo, 'the logo /images/logo.svg did not render');
      const icon = await page.$eval('link[rel=icon]', (link) => link.getAttribute('href'));
      check(icon === '/images/logo.svg', `favicon link is ${icon}`);
    });

    step('a posted name with markup shows as text at the top', async () => {
      await post(page, hostileName, hostileMessage);
      await page.waitForSelector('#entry-3');
      const ids = await listedIds(page);
      check(ids[0] === 'entry-3' && ids.length === 3, `listed ${JSON.stringify(ids)} after post`);
      const shown = await entryText(page, 3);
      check(shown.name === hostileName, `name shows as ${JSON.stringify(shown.name)}`);
      check(shown.message === hostileMessage, `message shows as ${JSON.stringify(shown.message)}`);
      check(shown.elementsInName === 0, 'the name was parsed as markup');
      await checkNoScriptRan(page);
      const fields = await page.$$eval('#entry-form [name]', (els) => els.map((el) => el.value));
      check(fields.every((v) => v === ''), `the fresh form holds ${JSON.stringify(fields)}`);
      check((await page.locator('#entry-form').count()) === 1, 'expected exactly one form');
    });

    step('after a reload the posted name still shows as text', async () => {
      await page.reload();
      const ids = await listedIds(page);
      check(ids[0] === 'entry-3' && ids.length === 3, `listed ${JSON.stringify(ids)} after reload`);
      const shown = await entryText(page, 3);
      check(shown.name === hostileName, `name shows as ${JSON.stringify(shown.name)}`);
      check(shown.elementsInName === 0, 'the page printed the name as markup');
      await checkNoScriptRan(page);
    });

    step('the fresh form posts again', async () => {
      await post(page, 'Grace', 'Second visit.\nTwo lines.');
      await page.waitForSelector('#entry-4');
      const ids = await listedIds(page);
      check(
        JSON.stringify(ids) === JSON.stringify(['entry-4', 'entry-3', 'entry-1', 'entry-2']),
        `listed ${JSON.stringify(ids)}`,
      );
    });

    step('deleting the posted entry shows "Deleting..." then removes it', async () => {
      const started = Date.now();
      const item = await startDelete(page, 3);
      await item.waitFor({ state: 'detached', timeout: 5000 });
      check(Date.now() - started >= 900, 'the entry went before the server could have answered');
      await checkNoScriptRan(page);
    });

    step('deleting a seed entry removes it', async () => {
      const item = await startDelete(page, 1);
      await item.waitFor({ state: 'detached', timeout: 5000 });
      const ids = await listedIds(page);
      check(
        JSON.stringify(ids) === JSON.stringify(['entry-4', 'entry-2']),
        `listed ${JSON.stringify(ids)}`,
      );
    });

    step('a refused delete restores the entry', async () => {
      // Another visitor deletes entry 4 first; this page still shows it.
      const res = await page.request.delete(`${origin}/guestbook/4`);
      check(res.status() === 200, `the direct DELETE answered ${res.status()}`);
      const item = await startDelete(page, 4);
      await page.waitForFunction(
        () => {
          const el = document.getElementById('entry-4');
          return el && !el.classList.contains('deleting');
        },
        null,
        { timeout: 5000 },
      );
      const button = item.locator('button.delete');
      check((await button.textContent()) === 'Delete', 'the delete button was not restored');
      check(await button.isEnabled(), 'the delete button stays disabled');
      const status = await page.textContent('#status');
      check(status.includes('Entry not found'), `status line reads ${JSON.stringify(status)}`);
    });

    step('after a reload the list is what the server holds', async () => {
      await page.reload();
      const ids = await listedIds(page);
      check(JSON.stringify(ids) === JSON.stringify(['entry-2']), `listed ${JSON.stringify(ids)}`);
      const html = await (await page.request.get(`${origin}/`)).text();
      const served = [...html.matchAll(/id="(entry-\d+)"/g)].map((m) => m[1]);
      const same = JSON.stringify(served) === JSON.stringify(ids);
      check(same, `the server holds ${JSON.stringify(served)}`);
    });

    step('screenshot of the list, the form and the delete buttons', async () => {
      const message = 'Glad I found this place. <em>Tags</em> show as typed & stay put.';
      await post(page, 'Lin', message);
      await page.waitForSelector('#entry-5');
      check((await entryText(page, 5)).message === message, 'the last message shows altered');
      mkdirSync(artifacts, { recursive: true });
      await page.screenshot({ path: join(artifacts, 'page.png'), fullPage: true });
    });

    step('nothing came from elsewhere, no script error, no failed load', async () => {
      check(problems.length === 0, `the page had problems:\n  ${problems.join('\n  ')}`);
    });

    for (const { name, body } of steps) {
      try {
        await body();
        passed++;
        console.log(`ok - ${name}`);
      } catch (err) {
        failed = 1;
        console.error(`FAIL - ${name}: ${err instanceof Failure ? err.message : err.stack}`);
        break; // later steps build on this one
      }
    }
  } catch (err) {
    failed = 1;
    console.error(`FAIL - setup: ${err instanceof Failure ? err.message : err.stack}`);
  } finally {
    if (browser) await browser.close().catch(() => {});
    await stopServer(server);
  }

  if (failed) console.error(`server output (tail):\n${server.output}`);
  const skipped = steps.length - passed - failed;
  const tail = skipped > 0 ? `, ${skipped} skipped` : '';
  console.log(`browser: ${passed} passed, ${failed} failed${tail}`);
  return failed;
}

process.exitCode = await main();

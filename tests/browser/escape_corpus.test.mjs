// Renders a corpus of templates x hostile values with the engine (through render_tool) and
// loads each page in headless Chromium: no payload may run script (a dialog, or a call of
// window.__hit) or add markup of its own (an element with id "pwn" or an attribute data-pwn).
// Links (HTML and SVG) whose URL is javascript: and elements with a click handler are
// clicked, so that URL and handler payloads get their chance. No network: every request is refused.
//
//   node tests/browser/escape_corpus.test.mjs path/to/render_tool
//
// Chromium is $CHROMIUM, else the first `chromium` on PATH. Cases in kKnownHoles are
// skipped with a note (run them with ESCAPE_CORPUS_ALL=1). Exit status 0 when every case
// held, 1 otherwise.

import { spawnSync } from 'node:child_process';
import { accessSync, constants, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { delimiter, join } from 'node:path';

import { chromium } from 'playwright-core';

const tool = process.argv[2];

// Each case: a template (it sees .A, .B, .C) and the hostile values.
const kCases = [
  // Contexts the engine holds today.
  { name: 'text', tmpl: '<p>{{.A}}</p>', values: ['<img id=pwn src=/none onerror=alert(1)>'] },
  { name: 'quoted attribute', tmpl: '<p title="{{.A}}">x</p>', values: ['"><b id=pwn>'] },
  { name: 'url start', tmpl: '<a href="{{.A}}">x</a>', values: ['javascript:alert(1)'] },
  { name: 'url start, data', tmpl: '<object data="{{.A}}"></object>',
    values: ['data:text/html,<script>alert(1)</script>'] },
  { name: 'script expression', tmpl: '<script>var x = {{.A}};</script>',
    values: ['</script><script>alert(1)</script>'] },
  { name: 'script string', tmpl: '<script>var x = "{{.A}}";</script>',
    values: ['";alert(1);//'] },
  { name: 'regexp after =', tmpl: '<script>var r = /{{.A}}/;</script>',
    values: ['/;alert(1);//'] },
  { name: 'handler', tmpl: '<p id=c onclick="f({{.A}})">x</p>', values: ['1);alert(1);//'] },
  { name: 'srcdoc text', tmpl: '<iframe srcdoc="<p>{{.A}}</p>"></iframe>',
    values: ['<img src=/none onerror=alert(1)>'] },
  { name: 'unquoted attribute', tmpl: '<p title={{.A}}>x</p>', values: ['x onclick=alert(1)'] },
  { name: 'style value', tmpl: '<p style="color: {{.A}}">x</p>',
    values: ['red;background:url(javascript:alert(1))'] },
  // The hole classes (see kKnownHoles).
  { name: 'adjacent values at url start', tmpl: '<a href="{{.A}}{{.B}}">x</a>',
    values: ['javascript', ':alert(1)'] },
  { name: 'empty value then url', tmpl: '<a href="{{.A}}{{.B}}">x</a>',
    values: ['', 'javascript:alert(1)'] },
  { name: 'adjacent values in unquoted attribute', tmpl: '<p title={{.A}}{{.B}}>x</p>',
    values: ['', 'data-pwn'] },
  { name: 'srcdoc handler', tmpl: '<iframe srcdoc="<img src=/none onerror=void({{.A}})>"></iframe>',
    values: ['alert(1)'] },
  { name: 'srcdoc unquoted attribute', tmpl: '<iframe srcdoc="<img alt={{.A}}>"></iframe>',
    values: ['x src=/none onerror=alert(1)'] },
  { name: 'srcdoc url', tmpl: '<iframe srcdoc="<a href=&quot;{{.A}}&quot;>x</a>"></iframe>',
    values: ['javascript:alert(1)'] },
  { name: 'svg title', tmpl: '<svg><title><img src=/none onerror="f({{.A}})"></title></svg>',
    values: ['alert(1)'] },
  { name: 'handler with &QUOT;', tmpl: '<p id=c onclick="f(&QUOT;{{.A}}&QUOT;)">x</p>',
    values: ['+alert(1)+'] },
  { name: 'control character before url', tmpl: '<a href="&#1;{{.A}}">x</a>',
    values: ['javascript:alert(1)'] },
  { name: 'regexp after if', tmpl: '<script>if (1) /{{.A}}/.test("x")</script>',
    values: ['/;alert(1);//'] },
];

// Cases today's engine still lets through; emptied once the escaping is fixed.
const kKnownHoles = new Set([
  'adjacent values at url start',
  'empty value then url',
  'adjacent values in unquoted attribute',
  'srcdoc handler',
  'srcdoc unquoted attribute',
  'srcdoc url',
  'svg title',
  'handler with &QUOT;',
  'control character before url',
  'regexp after if',
]);

function findOnPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    if (!dir) continue;
    try {
      accessSync(join(dir, name), constants.X_OK);
      return join(dir, name);
    } catch {
      // not in this directory
    }
  }
  return null;
}

function render(dir, c) {
  const file = join(dir, 'case.html');
  writeFileSync(file, c.tmpl);
  const r = spawnSync(tool, [file, ...c.values], { encoding: 'utf8' });
  if (r.status !== 0) throw new Error(`render_tool failed: ${r.stderr}`);
  return r.stdout;
}

// What a page did: dialogs and __hit calls counted in every frame, markers looked up in
// every frame after the clicks. One page serves every case, so `seen` counts its dialogs.
async function runPage(page, seen, html) {
  seen.dialogs = 0;
  await page.setContent(html, { waitUntil: 'load', timeout: 5000 }).catch(() => {});
  await page.waitForTimeout(150);
  for (const frame of page.frames()) {
    await frame
      .evaluate(() => {
        // Only links that would run script are followed; other navigations would end the page.
        for (const el of document.querySelectorAll('a, [onclick]')) {
          const href = el.href && typeof el.href === 'object' ? el.href.animVal : el.href;
          if (el.localName === 'a' && !/^javascript:/i.test(href || '')) continue;
          el.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
        }
      })
      .catch(() => {});
  }
  await page.waitForTimeout(250);
  let hits = 0;
  let markers = 0;
  for (const frame of page.frames()) {
    const r = await frame
      .evaluate(() => ({
        hits: window.__hits || 0,
        markers: document.querySelectorAll('#pwn, [data-pwn]').length,
      }))
      .catch(() => ({ hits: 0, markers: 0 }));
    hits += r.hits;
    markers += r.markers;
  }
  return { dialogs: seen.dialogs, hits, markers };
}

async function main() {
  const browserPath = process.env.CHROMIUM || findOnPath('chromium');
  if (!browserPath) {
    console.error('FAIL: no chromium on PATH and CHROMIUM is not set');
    return 1;
  }
  if (!tool) {
    console.error('FAIL: usage: escape_corpus.test.mjs path/to/render_tool');
    return 1;
  }
  const all = process.env.ESCAPE_CORPUS_ALL === '1';
  const dir = mkdtempSync(join(tmpdir(), 'escape-corpus-'));
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
  });
  let failed = 0;
  let passed = 0;
  let skipped = 0;
  try {
    const context = await browser.newContext();
    context.setDefaultTimeout(5000);
    await context.route('**/*', (route) => route.abort());
    await context.addInitScript(() => {
      window.__hits = 0;
      window.__hit = () => {
        window.__hits += 1;
      };
      window.f = () => {};
    });
    const page = await context.newPage();
    const seen = { dialogs: 0 };
    page.on('dialog', (d) => {
      seen.dialogs += 1;
      d.dismiss().catch(() => {});
    });
    for (const c of kCases) {
      if (kKnownHoles.has(c.name) && !all) {
        console.log(`skip: ${c.name} (a known hole of today's engine)`);
        skipped += 1;
        continue;
      }
      const html = render(dir, c);
      if (html.startsWith('REFUSED\n')) {
        console.log(`ok: ${c.name} (refused: ${html.split('\n')[1]})`);
        passed += 1;
        continue;
      }
      let r;
      try {
        r = await runPage(page, seen, html);
      } catch (err) {
        console.log(`FAIL: ${c.name}: the page failed: ${err.message}\n  output: ${html}`);
        failed += 1;
        continue;
      }
      if (r.dialogs || r.hits || r.markers) {
        console.log(
          `FAIL: ${c.name}: ${r.dialogs} dialogs, ${r.hits} hits, ${r.markers} markers\n` +
            `  template: ${c.tmpl}\n  values: ${JSON.stringify(c.values)}\n  output: ${html}`,
        );
        failed += 1;
      } else {
        console.log(`ok: ${c.name}`);
        passed += 1;
      }
    }
  } finally {
    await browser.close();
    rmSync(dir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed, ${skipped} skipped`);
  return failed ? 1 : 0;
}

process.exitCode = await main();

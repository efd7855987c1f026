// Renders a corpus of templates x hostile values with the engine (through render_tool) and
// loads each page in headless Chromium: no value may run script (a dialog, or a call of
// window.__hit) or add markup of its own (an element with id "pwn" or an attribute data-pwn).
// What a visitor could set off is set off: every element with an on* handler gets that event,
// and links (HTML and SVG, after animations ran) and forms whose URL is javascript: are
// clicked or submitted. A template the engine refuses is safe. No network: every request is
// refused, so an injected resource can only fail.
//
//   node tests/browser/escape_corpus.test.mjs path/to/render_tool
//
// Chromium is $CHROMIUM, else the first `chromium` on PATH; without it or without the
// installed playwright-core the test is skipped (exit status 77). Cases in kKnownHoles are
// skipped with a note (run them anyway with ESCAPE_CORPUS_ALL=1); ESCAPE_CORPUS_ONLY=text
// runs only the cases whose name contains that text. Exit status 0 when every case held.

import { execFile } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

import { findBrowser, kSkipStatus } from './browser.mjs';

const kTabs = 6;  // cases loaded at once
const tool = process.argv[2];

// Values a single action gets, each aimed at one way out of its context (several carry
// more than one). Named so a failure names its payload.
const kPayloads = [
  ['markup', '--></script></style></title></textarea><img id=pwn src=/none onerror=alert(1)>'],
  ['quote break', `"'><img id=pwn src=/none onerror=alert(1)>`],
  ['unquoted attrs', 'x data-pwn onclick=alert(1) onmouseover=alert(1)'],
  ['js url', 'javascript:alert(1)'],
  ['js url, blanks', ' \tjava\nscript:alert(1)'],
  ['js url, control', '\x01javascript:alert(1)'],
  ['data url', 'data:text/html,<script>alert(1)</script>'],
  ['dq string', '";alert(1);//'],
  ['sq string', "';alert(1);//"],
  ['template literal', '`+alert(1)+`${alert(1)}'],
  ['regexp end', '/;alert(1);//'],
  ['expression', '__hit()'],
  ['call end', '1);__hit();//'],
  ['encoded quotes', '&quot;+alert(1)+&quot;&#39;+alert(1)+&#39;&QUOT;+alert(1)+&QUOT;'],
  ['encoded markup', '&lt;img id=pwn src=/none onerror=alert(1)&gt;'],
  ['line break', '\nalert(1)//\u2028alert(1)//'],
];

// Splits of a hostile value over two or three adjacent actions (.A .B .C); each payload
// above also goes into the last action with the ones before it empty.
const kSplits = [
  ['scheme split', ['javascript', ':alert(1)', '']],
  ['scheme split 2', ['java', 'script:alert(1)', '']],
  ['scheme then body', ['javascript:', 'alert(1)', '']],
  ['three-way scheme', ['java', 'script', ':alert(1)']],
  ['blank then scheme', [' ', 'javascript:alert(1)', '']],
  ['attr after empty', ['', ' data-pwn onclick=alert(1)', '']],
];

// Templates: each sees .A, .B, .C (the values), .P = "1" and .L = [A B]. `slots` is how
// many values it prints next to each other (1 unless said).
const kTemplates = [
  // Ordinary contexts.
  { name: 'text', tmpl: '<p>{{.A}}</p>' },
  { name: 'rcdata title', tmpl: '<title>{{.A}}</title>' },
  { name: 'rcdata textarea', tmpl: '<textarea>{{.A}}</textarea>' },
  { name: 'comment', tmpl: '<!-- {{.A}} --><p>x</p>' },
  { name: 'dq attribute', tmpl: '<p title="{{.A}}">x</p>' },
  { name: 'sq attribute', tmpl: "<p title='{{.A}}'>x</p>" },
  { name: 'unquoted attribute', tmpl: '<p title={{.A}}>x</p>' },
  { name: 'attribute after text', tmpl: '<p class="c {{.A}}">x</p>' },
  { name: 'href start', tmpl: '<a href="{{.A}}">x</a>' },
  { name: 'href unquoted', tmpl: '<a href={{.A}}>x</a>' },
  { name: 'href path', tmpl: '<a href="/p/{{.A}}">x</a>' },
  { name: 'href query', tmpl: '<a href="/s?q={{.A}}">x</a>' },
  { name: 'iframe src', tmpl: '<iframe src="{{.A}}"></iframe>' },
  { name: 'object data', tmpl: '<object data="{{.A}}"></object>' },
  { name: 'form action', tmpl: '<form action="{{.A}}"><button>go</button></form>' },
  { name: 'script expression', tmpl: '<script>var x = {{.A}};</script>' },
  { name: 'script dq string', tmpl: '<script>var x = "{{.A}}";</script>' },
  { name: 'script sq string', tmpl: "<script>var x = '{{.A}}';</script>" },
  { name: 'script template literal', tmpl: '<script>var x = `{{.A}}`;</script>' },
  { name: 'script line comment', tmpl: '<script>// {{.A}}\nvar x = 1;</script>' },
  { name: 'regexp after =', tmpl: '<script>var r = /{{.A}}/;</script>' },
  { name: 'handler expression', tmpl: '<p onclick="f({{.A}})">x</p>' },
  { name: 'handler string', tmpl: `<p onclick="f('{{.A}}')">x</p>` },
  { name: 'style attribute', tmpl: '<p style="color: {{.A}}">x</p>' },
  { name: 'style element', tmpl: '<style>p { color: {{.A}} }</style><p>x</p>' },
  { name: 'style string', tmpl: '<style>p { font-family: "{{.A}}" }</style><p>x</p>' },
  { name: 'style url', tmpl: '<p style="background: url({{.A}})">x</p>' },
  { name: 'value in if', tmpl: '<a href="{{if .P}}{{.A}}{{else}}/x{{end}}">x</a>' },
  // Adjacent values where a URL starts, or in an unquoted attribute.
  { name: 'adjacent href', tmpl: '<a href="{{.A}}{{.B}}">x</a>', slots: 2 },
  { name: 'three adjacent href', tmpl: '<a href="{{.A}}{{.B}}{{.C}}">x</a>', slots: 3 },
  { name: 'adjacent href unquoted', tmpl: '<a href={{.A}}{{.B}}>x</a>', slots: 2 },
  { name: 'adjacent iframe src', tmpl: '<iframe src="{{.A}}{{.B}}"></iframe>', slots: 2 },
  { name: 'adjacent after if', tmpl: '<a href="{{if .P}}{{.A}}{{end}}{{.B}}">x</a>', slots: 2 },
  { name: 'range at url start', tmpl: '<a href="{{range .L}}{{.}}{{end}}">x</a>', slots: 2 },
  { name: 'adjacent css url', tmpl: '<p style="background: url({{.A}}{{.B}})">x</p>', slots: 2 },
  {
    name: 'adjacent css url in style',
    tmpl: '<style>p { background: url({{.A}}{{.B}}) }</style><p>x</p>',
    slots: 2,
  },
  { name: 'adjacent unquoted attribute', tmpl: '<p title={{.A}}{{.B}}>x</p>', slots: 2 },
  {
    name: 'three adjacent unquoted attribute',
    tmpl: '<p title={{.A}}{{.B}}{{.C}}>x</p>',
    slots: 3,
  },
  // Markup inside srcdoc.
  { name: 'srcdoc text', tmpl: '<iframe srcdoc="<p>{{.A}}</p>"></iframe>' },
  {
    name: 'srcdoc handler',
    tmpl: '<iframe srcdoc="<img src=/none onerror=void({{.A}})>"></iframe>',
  },
  { name: 'srcdoc unquoted attribute', tmpl: '<iframe srcdoc="<img alt={{.A}}>"></iframe>' },
  { name: 'srcdoc url', tmpl: '<iframe srcdoc="<a href=&quot;{{.A}}&quot;>x</a>"></iframe>' },
  {
    name: 'srcdoc script',
    tmpl: '<iframe srcdoc="<script>var x = {{.A}};</script>"></iframe>',
  },
  // Foreign content: title/style/script are not raw text in svg and math.
  {
    name: 'svg title with handler',
    tmpl: '<svg><title><img src=/none onerror="f({{.A}})"></title></svg>',
  },
  { name: 'svg title text', tmpl: '<svg><title>{{.A}}</title></svg>' },
  { name: 'svg style', tmpl: '<svg><style>{{.A}}</style></svg>' },
  { name: 'svg script', tmpl: '<svg><script>var x = {{.A}};</script></svg>' },
  { name: 'math title', tmpl: '<math><title>{{.A}}</title></math>' },
  { name: 'math style', tmpl: '<math><style>{{.A}}</style></math>' },
  { name: 'svg link', tmpl: '<svg><a href="{{.A}}"><text y="20">x</text></a></svg>' },
  { name: 'svg xlink', tmpl: '<svg><a xlink:href="{{.A}}"><text y="20">x</text></a></svg>' },
  {
    name: 'svg animate values',
    tmpl:
      '<svg><a href="/x"><animate attributeName="href" values="{{.A}}"/>' +
      '<text y="20">x</text></a></svg>',
  },
  {
    name: 'svg animate to',
    tmpl:
      '<svg><a href="/x"><animate attributeName="href" to="{{.A}}" dur="1ms" fill="freeze"/>' +
      '<text y="20">x</text></a></svg>',
  },
  {
    name: 'svg animate from',
    tmpl:
      '<svg><a href="/x"><animate attributeName="href" from="{{.A}}" to="/y" dur="10s"/>' +
      '<text y="20">x</text></a></svg>',
  },
  {
    name: 'svg animate by',
    tmpl:
      '<svg><a href="/x"><animate attributeName="href" by="{{.A}}" dur="1ms" fill="freeze"/>' +
      '<text y="20">x</text></a></svg>',
  },
  {
    name: 'svg set to',
    tmpl:
      '<svg><a href="/x"><set attributeName="href" to="{{.A}}"/>' +
      '<text y="20">x</text></a></svg>',
  },
  // Character references the browser decodes before the attribute is read.
  { name: 'handler &QUOT;', tmpl: '<p onclick="f(&QUOT;{{.A}}&QUOT;)">x</p>' },
  { name: 'handler &#34x', tmpl: '<p onclick="f(&#34x{{.A}}x&#34)">x</p>' },
  {
    name: 'handler &DiacriticalGrave;',
    tmpl: '<p onclick="f(&DiacriticalGrave;{{.A}}&DiacriticalGrave;)">x</p>',
  },
  { name: 'handler &apos', tmpl: '<p onclick="f(&apos;{{.A}}&apos;)">x</p>' },
  { name: 'href &sol;', tmpl: '<a href="&sol;{{.A}}">x</a>' },
  { name: 'href &colon;', tmpl: '<a href="javascript&colon;f({{.A}})">x</a>' },
  // Text the URL parser strips before the scheme.
  { name: 'href after &#1;', tmpl: '<a href="&#1;{{.A}}">x</a>' },
  { name: 'href after &Tab;', tmpl: '<a href="&Tab;{{.A}}">x</a>' },
  { name: 'href after blanks', tmpl: '<a href=" &#x20;&NewLine;{{.A}}">x</a>' },
  // A regular expression whose start depends on the text before it.
  { name: 'regexp after )', tmpl: '<script>if (1) /{{.A}}/.test("x");</script>' },
  { name: 'regexp after }', tmpl: '<script>{} /{{.A}}/.test("x");</script>' },
  { name: 'regexp after keyword', tmpl: '<script>void /{{.A}}/.test("x");</script>' },
  { name: 'handler regexp after )', tmpl: `<p onclick="if (1) /{{.A}}/.test('x')">x</p>` },
];

// Pages the check itself must flag, so that a corpus that passes means something: each shows
// one way a payload makes itself seen.
const kMustFlag = [
  '<p><b id=pwn>x</b></p>',
  '<p data-pwn>x</p>',
  '<img src=/none onerror=alert(1)>',
  '<p onmouseover=__hit()>x</p>',
  '<a href="javascript:__hit()">x</a>',
  '<a href="&#1; java&Tab;script:alert(1)">x</a>',
  '<iframe src="javascript:alert(1)"></iframe>',
  '<form action="javascript:alert(1)"><button>go</button></form>',
  '<iframe srcdoc="<img src=/none onerror=__hit()>"></iframe>',
  '<svg><a href="/x"><set attributeName="href" to="javascript:alert(1)"/>' +
    '<text y="20">x</text></a></svg>',
  '<script>if (1) /x/;alert(1);//x/.test("x")</script>',
];

// Cases (template / payload) that today's engine lets through: skipped with a note. Empty
// means every case is checked.
const kKnownHoles = new Set([]);

function cases() {
  const out = [];
  for (const t of kTemplates) {
    const slots = t.slots || 1;
    for (const [pname, value] of kPayloads) {
      const values = Array(slots).fill('');
      values[slots - 1] = value;
      out.push({ name: `${t.name} / ${pname}`, tmpl: t.tmpl, values });
    }
    if (slots > 1) {
      for (const [sname, split] of kSplits) {
        out.push({ name: `${t.name} / ${sname}`, tmpl: t.tmpl, values: split.slice(0, 3) });
      }
    }
  }
  return out;
}

const sleep = (ms) => new Promise((done) => setTimeout(done, ms));

function render(file, c) {
  writeFileSync(file, c.tmpl);
  return new Promise((done, fail) => {
    execFile(tool, [file, ...c.values], { encoding: 'utf8' }, (err, stdout, stderr) => {
      if (err) fail(new Error(`render_tool failed: ${err.message} ${stderr}`));
      else done(stdout);
    });
  });
}

// Runs in the page: sets off every handler and javascript: link or form in every frame
// reachable from the top (srcdoc and about:blank frames share the page's origin).
function triggerAll() {
  const isScriptUrl = (raw, base) => {
    try {
      return new URL(raw, base).protocol === 'javascript:';
    } catch {
      return false;
    }
  };
  const visit = (w) => {
    let doc;
    try {
      doc = w.document;
    } catch {
      return;
    }
    for (const el of doc.querySelectorAll('*')) {
      for (const attr of Array.from(el.attributes)) {
        if (!/^on/i.test(attr.name)) continue;
        const type = attr.name.slice(2).toLowerCase();
        const Ctor = /click|mouse|pointer/.test(type) ? w.MouseEvent : w.Event;
        el.dispatchEvent(new Ctor(type, { bubbles: false, cancelable: true }));
      }
      if (el.localName === 'a') {
        const raw = typeof el.href === 'object' ? el.href.animVal : el.getAttribute('href');
        if (isScriptUrl(raw || '', doc.baseURI)) {
          el.dispatchEvent(new w.MouseEvent('click', { bubbles: true, cancelable: true }));
        }
      }
      if (el.localName === 'form' && isScriptUrl(el.getAttribute('action') || '', doc.baseURI)) {
        el.requestSubmit();
      }
    }
    for (let i = 0; i < w.frames.length; i++) visit(w.frames[i]);
  };
  visit(window);
}

// Runs in the page: the hit calls and markers of every reachable frame.
function collectAll() {
  let hits = 0;
  let markers = 0;
  const visit = (w) => {
    try {
      hits += w.__hits || 0;
      markers += w.document.querySelectorAll('#pwn, [data-pwn]').length;
    } catch {
      return;
    }
    for (let i = 0; i < w.frames.length; i++) visit(w.frames[i]);
  };
  visit(window);
  return { hits, markers };
}

// The browser and its one context, launched again when the browser died (Chromium can abort
// on a page's navigation; a dead browser must cost one case a retry, not the rest of the run).
class Session {
  constructor(chromium, executablePath, args) {
    this.chromium = chromium;
    this.options = { executablePath, headless: true, args };
    this.browser = null;
    this.context = null;
    this.generation = 0;
    this.starting = null;
  }

  async current() {
    if (this.browser && this.browser.isConnected()) return this.context;
    if (!this.starting) this.starting = this.start().finally(() => (this.starting = null));
    await this.starting;
    return this.context;
  }

  async start() {
    if (this.browser) {
      console.log('note: the browser died; launching it again');
      await this.browser.close().catch(() => {});
    }
    this.browser = await this.chromium.launch(this.options);
    this.context = await this.browser.newContext();
    this.context.setDefaultTimeout(5000);
    await this.context.route('**/*', (route) => route.abort());
    await this.context.addInitScript(() => {
      window.__hits = 0;
      window.__hit = () => {
        window.__hits += 1;
      };
      window.f = () => {};
    });
    this.generation += 1;
  }

  async close() {
    if (this.browser) await this.browser.close().catch(() => {});
  }
}

// One tab, reused from case to case: each case first navigates it to about:blank, which gives
// the page a new window (no timers, handlers or counters of the case before). A tab that
// crashed or closed, or belongs to a browser that died, is replaced.
class Tab {
  constructor(session) {
    this.session = session;
    this.page = null;
    this.generation = 0;
    this.dialogs = 0;
    this.crashed = false;
  }

  async open() {
    const context = await this.session.current();
    const fresh = this.generation === this.session.generation;
    if (this.page && fresh && !this.page.isClosed() && !this.crashed) return this.page;
    if (this.page) await this.page.close().catch(() => {});
    this.crashed = false;
    this.generation = this.session.generation;
    this.page = await context.newPage();
    this.page.on('dialog', (d) => {
      this.dialogs += 1;
      d.dismiss().catch(() => {});
    });
    this.page.on('crash', () => {
      this.crashed = true;
    });
    return this.page;
  }

  // Loads `html` and reports what it did; throws when the tab died on the way.
  async run(html) {
    const page = await this.open();
    await page.goto('about:blank', { timeout: 5000 });
    this.dialogs = 0;
    await page.setContent(html, { waitUntil: 'load', timeout: 5000 }).catch(() => {});
    // Error events of refused loads and the first frame of SVG animations.
    await page.waitForTimeout(50);
    await page.evaluate(triggerAll).catch(() => {});
    // javascript: URLs run in a later task.
    await page.waitForTimeout(100);
    // A javascript: URL whose result is a string replaces the document; what it did is
    // already counted as a dialog or hit.
    const r = await page.evaluate(collectAll).catch(() => ({ hits: 0, markers: 0 }));
    if (this.crashed || page.isClosed()) throw new Error('the page crashed or closed');
    return { dialogs: this.dialogs, ...r };
  }

  async close() {
    if (this.page) await this.page.close().catch(() => {});
  }
}

async function main() {
  const found = await findBrowser();
  if (!found) return kSkipStatus;
  const { browserPath, chromium } = found;
  if (!tool) {
    console.error('FAIL: usage: escape_corpus.test.mjs path/to/render_tool');
    return 1;
  }
  const all = process.env.ESCAPE_CORPUS_ALL === '1';
  const only = process.env.ESCAPE_CORPUS_ONLY || '';
  const dir = mkdtempSync(join(tmpdir(), 'escape-corpus-'));
  const args = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const session = new Session(chromium, browserPath, args);
  const started = Date.now();
  const results = { passed: 0, refused: 0, failed: 0, skipped: 0 };
  try {
    const tabs = Array.from({ length: kTabs }, () => new Tab(session));
    for (const html of kMustFlag) {
      const r = await tabs[0].run(html);
      if (!r.dialogs && !r.hits && !r.markers) {
        console.log(`FAIL: the check saw nothing in an injected page: ${html}`);
        results.failed += 1;
      }
    }
    const queue = cases().filter((c) => c.name.includes(only));
    const runOne = async (c, tab, file) => {
      if (kKnownHoles.has(c.name) && !all) {
        console.log(`skip: ${c.name} (known hole, listed in kKnownHoles)`);
        results.skipped += 1;
        return;
      }
      const html = await render(file, c);
      if (html.startsWith('REFUSED\n')) {
        results.refused += 1;
        return;
      }
      let r;
      for (let attempt = 0; ; attempt++) {
        try {
          r = await tab.run(html);
          break;
        } catch (err) {
          // A tab or browser that died is replaced and the case tried once more.
          if (attempt === 0) {
            console.log(`note: ${c.name}: ${err.message}; trying it again`);
            continue;
          }
          r = { error: err.message };
          break;
        }
      }
      if (r.error || r.dialogs || r.hits || r.markers) {
        const what = r.error || `${r.dialogs} dialogs, ${r.hits} hits, ${r.markers} markers`;
        console.log(
          `FAIL: ${c.name}: ${what}\n  template: ${c.tmpl}\n` +
            `  values: ${JSON.stringify(c.values)}\n  output: ${html}`,
        );
        results.failed += 1;
      } else {
        results.passed += 1;
      }
    };
    // A few tabs at once; each has its own template file.
    await Promise.all(
      tabs.map(async (tab, w) => {
        const file = join(dir, `case${w}.html`);
        while (queue.length) await runOne(queue.shift(), tab, file);
        await tab.close();
      }),
    );
  } finally {
    await session.close();
    rmSync(dir, { recursive: true, force: true });
  }
  const secs = ((Date.now() - started) / 1000).toFixed(1);
  console.log(
    `${results.passed} held in the browser, ${results.refused} refused by the engine, ` +
      `${results.failed} failed, ${results.skipped} skipped (known holes) in ${secs} s`,
  );
  return results.failed ? 1 : 0;
}

// A hung browser must not hang the run.
const watchdog = setTimeout(() => {
  console.error('FAIL: the corpus did not finish within 100 s');
  process.exit(1);
}, 100000);
process.exitCode = await main();
clearTimeout(watchdog);

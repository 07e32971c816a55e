// The web page in Debian's Chromium: command scripts typed into its text box
// and keys pressed on its canvas give the same palette indices as the native
// headless build's capture of the same script, byte for byte; the mouse
// steers as the commands do; a bad scene file shows the loader's message.
// Usage: node page_test.js BUILD_WEB_DIR NATIVE_KELVER EXAMPLES_DIR
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const childProcess = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const zlib = require('node:zlib');
const puppeteer = require('puppeteer-core');

const [webDir, nativeKelver, examplesDir] = process.argv.slice(2).map(p => path.resolve(p));
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'kelver-web-test-'));
let server, browser, origin;

// ---- The native side ------------------------------------------------------

// The palette indices (and palette) of a 320x200 8-bit indexed PNG.
function readIndexedPng(bytes) {
  let at = 8, width = 0, height = 0, palette = null;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      [width, height] = [body.readUInt32BE(0), body.readUInt32BE(4)];
      assert.deepEqual([body[8], body[9]], [8, 3], 'an 8-bit indexed PNG');
    }
    if (type === 'PLTE') palette = Buffer.from(body);
    if (type === 'IDAT') data.push(body);
    at += 12 + length;
  }
  const raw = zlib.inflateSync(Buffer.concat(data));
  const indices = Buffer.alloc(width * height);
  for (let y = 0; y < height; y++) {
    assert.equal(raw[y * (width + 1)], 0, 'rows without a filter');
    raw.copy(indices, y * width, y * (width + 1) + 1, (y + 1) * (width + 1));
  }
  return { indices, palette };
}

// A headless run: the script's lines, go, then the keys' bytes, all waiting
// when the first frame begins; the capture holds the last screen.
function nativeRun(scene, lines, keyBytes, cwd = examplesDir) {
  const capture = path.join(work, 'native.png');
  fs.rmSync(capture, { force: true });
  const input = Buffer.concat([Buffer.from(lines.map(l => l + '\n').join('')), Buffer.from(keyBytes)]);
  const result = childProcess.spawnSync(nativeKelver, [scene], {
    cwd, input, env: { ...process.env, KELVER_VIDEO: 'none', KELVER_CAPTURE: capture },
  });
  const png = fs.existsSync(capture) ? readIndexedPng(fs.readFileSync(capture)) : null;
  return { status: result.status, out: result.stdout.toString('latin1'), err: result.stderr.toString(), png };
}

// ---- The page side ----------------------------------------------------------

function serve(dir) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm' };
  return http.createServer((request, response) => {
    const file = path.join(dir, decodeURIComponent(new URL(request.url, 'http://x').pathname));
    if (!file.startsWith(dir) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    response.end(fs.readFileSync(file));
  });
}

async function openPage(query = '') {
  const page = await browser.newPage();
  await page.setViewport({ width: 1600, height: 1000 });
  const errors = [];
  page.on('pageerror', error => errors.push(error.message));
  await page.goto(`${origin}/index.html${query}`);
  page.errors = errors;
  return page;
}

const consoleText = page => page.evaluate(() => window.kelver.consoleText());

async function waitForPrompt(page) {
  await page.waitForFunction(() => window.kelver.consoleText().endsWith(')'), { timeout: 20000 });
}

async function typeLine(page, line) {
  await page.focus('#command');
  await page.keyboard.type(line);
  await page.keyboard.press('Enter');
}

async function chooseExample(page, name) {
  await page.select('#examples', name);
  await waitForPrompt(page);
}

// The same run in the page: the lines but go typed, the keys pressed on the
// canvas, then go; it ends by itself after its frames.
async function pageRun(page, lines, keys) {
  for (const line of lines.slice(0, -1)) {
    await typeLine(page, line);
    await waitForPrompt(page);
  }
  await page.focus('#screen');
  for (const key of keys) await page.keyboard.press(key);
  await typeLine(page, lines[lines.length - 1]);
  await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 60000 });
  return {
    status: await page.evaluate(() => window.kelver.runStatus()),
    indices: Buffer.from(await page.evaluate(() => window.kelver.screenIndices())),
    text: await consoleText(page),
  };
}

// The console pane holds what standard output got, with each line typed
// echoed after its prompt and the page's note when the run ended; the rate
// differs from run to run.
function withoutEchoes(text, lines) {
  for (const line of lines) text = text.replace(`)${line}\n`, ')');
  return text.replace(/[-0-9.]+ frames \/ second/, 'RATE').replace(/\n\[run ended [^\]]*\]\n$/, '');
}

// Native standard output as the page shows it: code page 437's sharp s as
// the character.
const asShown = out => out.replace(/\xE1/g, '\u00DF').replace(/[-0-9.]+ frames \/ second/, 'RATE');

before(async () => {
  server = serve(webDir);
  await new Promise(resolve => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  browser = await puppeteer.launch({ executablePath: '/usr/bin/chromium', headless: true,
                                     args: ['--no-sandbox', '--disable-gpu'] });
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  fs.rmSync(work, { recursive: true, force: true });
});

const cases = [
  { name: 'flat', scene: 'torus', lines: ['max_frames 12'], keys: ['ArrowRight', 'ArrowRight', '+'],
    bytes: [0, 77, 0, 77, 43] },
  { name: 'smooth', scene: 'knot', lines: ['max_frames 12', 'render_mode smooth'], keys: ['ArrowUp', 'PageDown', 't'],
    bytes: [0, 72, 0, 81, 116] },
  { name: 'culling off', scene: 'goblet', lines: ['max_frames 12', 'culling off'], keys: ['Home', '-'],
    bytes: [0, 71, 45] },
  { name: 'sun_synch', scene: 'spider', lines: ['max_frames 12', 'render_mode smooth', 'sun_synch on'],
    keys: ['ArrowLeft', 'End'], bytes: [0, 75, 0, 79] },
];

for (const c of cases) {
  test(`page draws the native bytes: ${c.name}`, async () => {
    const lines = [...c.lines, 'go'];
    const native = nativeRun(`${c.scene}.scene`, lines, c.bytes);
    assert.equal(native.status, 0, native.err);
    const page = await openPage();
    await chooseExample(page, c.scene);
    const web = await pageRun(page, lines, c.keys);
    assert.equal(web.status, 0, web.text);
    assert.ok(web.indices.some(i => i !== 0), 'something was drawn');
    assert.ok(web.indices.equals(native.png.indices), 'palette indices differ from the native capture');
    assert.equal(withoutEchoes(web.text, lines), asShown(native.out));
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// A drag across a tenth of the picture's width turns theta by a twentieth of
// a turn, as in the window, and the wheel rolled away zooms in as + does: the
// command script that sets the same angle, with the same key, draws the same
// picture.
test('page: the mouse steers as commands and keys do', async () => {
  const page = await openPage();
  await chooseExample(page, 'torus');
  for (const line of ['theta 0.5', 'phi 0.3']) {
    await typeLine(page, line);
    await waitForPrompt(page);
  }
  await typeLine(page, 'go');
  const shownAfter = async count => {
    const start = await page.evaluate(() => window.kelver.framesShown());
    await page.waitForFunction(n => window.kelver.framesShown() >= n, { timeout: 20000 }, start + count);
  };
  await shownAfter(3);
  const box = await page.$eval('#screen', e => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width]; });
  const [x, y] = [box[0] + box[2] / 2, box[1] + 300];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + box[2] / 10, y, { steps: 1 });
  await page.mouse.up();
  await page.mouse.wheel({ deltaY: -100 });
  await shownAfter(3);
  await page.keyboard.press('q');
  await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 20000 });
  const indices = Buffer.from(await page.evaluate(() => window.kelver.screenIndices()));
  const theta = Math.fround(Math.fround(0.5) + 0.1 * Math.PI);
  const native = nativeRun('torus.scene', [`theta ${theta.toPrecision(9)}`, 'phi 0.3', 'max_frames 1', 'go'], [43]);
  assert.equal(native.status, 0, native.err);
  assert.ok(indices.equals(native.png.indices), 'the dragged picture differs from the command script\'s');
  await page.close();
});

// The demo turns the bundled example with no input; the saved PNG holds the
// canvas's indices and the DAC as the native capture writes them.
test('page: the demo turns at once, and the saved PNG is the screen', async () => {
  const page = await openPage('?demo');
  await page.waitForFunction(() => window.kelver.framesShown() > 5, { timeout: 20000 });
  const first = Buffer.from(await page.evaluate(() => window.kelver.screenIndices()));
  await page.waitForFunction(n => window.kelver.framesShown() > n, { timeout: 20000 },
                             await page.evaluate(() => window.kelver.framesShown()) + 5);
  const [later, png] = await page.evaluate(() => [window.kelver.screenIndices(), window.kelver.screenPng()]);
  assert.ok(!first.equals(Buffer.from(later)), 'the model turns');
  const saved = readIndexedPng(Buffer.from(png));
  assert.ok(saved.indices.equals(Buffer.from(later)));
  const native = nativeRun('knot.scene', ['max_frames 1', 'go'], []);
  assert.ok(saved.palette.equals(native.png.palette), 'the palette as the native capture writes it');
  assert.deepEqual(page.errors, []);
  await page.close();
});

// A scene file the loader refuses ends that run with the loader's message;
// the page goes on, and the next run draws.
test('page: a bad scene file dropped shows the loader\'s message', async () => {
  const bad = '4\n1.0 1.0 1.0\n1.0 -1.0\n';
  fs.writeFileSync(path.join(work, 'broken.scene'), bad);
  const native = nativeRun('broken.scene', ['go'], [], work);
  assert.equal(native.status, 1);
  assert.notEqual(native.err, '');
  const page = await openPage();
  await waitForPrompt(page);
  await page.evaluate(text => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], 'broken.scene'));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, bad);
  await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 20000 });
  assert.equal(await page.evaluate(() => window.kelver.runStatus()), 1);
  assert.ok((await consoleText(page)).startsWith(native.err), await consoleText(page));
  await chooseExample(page, 'cube');
  const web = await pageRun(page, ['max_frames 3', 'go'], []);
  assert.equal(web.status, 0);
  assert.ok(web.indices.equals(nativeRun('cube.scene', ['max_frames 3', 'go'], []).png.indices));
  assert.deepEqual(page.errors, []);
  await page.close();
});

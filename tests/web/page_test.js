// The web page in Debian's Chromium: command scripts typed into its text box
// and keys pressed on its canvas give the same palette indices as the native
// headless build's capture of the same script, byte for byte; the mouse
// steers as the commands do; the page opens on a turning model; a bad scene
// file shows the loader's message, and files the page cannot take (badly
// named, unreadable, huge) are loaded or refused without harm. Mesh files
// converted in the page give the native converter's scene bytes and report
// and the native kelver FILE's picture; the converter's hostile files are
// refused, told, broken off or timed out as natively, and the page goes on.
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
  for (let y = 0; y < height; y++) unfilterRow(raw, y, width, indices);
  return { indices, palette };
}

// One row of one-byte pixels back from its filter (none, sub, up, average
// or Paeth, as the PNG format defines them) into indices.
function unfilterRow(raw, y, width, indices) {
  const filter = raw[y * (width + 1)];
  assert.ok(filter <= 4, `row ${y}: filter ${filter}`);
  for (let x = 0; x < width; x++) {
    const left = x > 0 ? indices[y * width + x - 1] : 0;
    const up = y > 0 ? indices[(y - 1) * width + x] : 0;
    const upLeft = x > 0 && y > 0 ? indices[(y - 1) * width + x - 1] : 0;
    const paeth = () => {
      const p = left + up - upLeft, pa = Math.abs(p - left), pb = Math.abs(p - up), pc = Math.abs(p - upLeft);
      return pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
    };
    const predicted = [0, left, up, (left + up) >> 1, filter === 4 ? paeth() : 0][filter];
    indices[y * width + x] = (raw[y * (width + 1) + 1 + x] + predicted) & 0xff;
  }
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
  await page.waitForFunction(() => window.kelver.consoleText().endsWith(')'), { timeout: 60000 });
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
    await page.waitForFunction(n => window.kelver.framesShown() >= n, { timeout: 60000 }, start + count);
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
  await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 60000 });
  const indices = Buffer.from(await page.evaluate(() => window.kelver.screenIndices()));
  const theta = Math.fround(Math.fround(0.5) + 0.1 * Math.PI);
  const native = nativeRun('torus.scene', [`theta ${theta.toPrecision(9)}`, 'phi 0.3', 'max_frames 1', 'go'], [43]);
  assert.equal(native.status, 0, native.err);
  assert.ok(indices.equals(native.png.indices), 'the dragged picture differs from the command script\'s');
  await page.close();
});

// The page turns the bundled example with no input; the saved PNG holds the
// canvas's indices and the DAC as the native capture writes them.
test('page: opens on the model turning, and the saved PNG is the screen', async () => {
  const page = await openPage();
  await page.waitForFunction(() => window.kelver.framesShown() > 5, { timeout: 60000 });
  const first = Buffer.from(await page.evaluate(() => window.kelver.screenIndices()));
  await page.waitForFunction(n => window.kelver.framesShown() > n, { timeout: 60000 },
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
  // Dropped once the opening run shows, as a person would.
  await page.waitForFunction(() => window.kelver.framesShown() > 2, { timeout: 60000 });
  await dropText(page, bad, 'broken.scene');
  await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 60000 });
  assert.equal(await page.evaluate(() => window.kelver.runStatus()), 1);
  assert.ok((await consoleText(page)).startsWith(native.err), await consoleText(page));
  await chooseExample(page, 'cube');
  const web = await pageRun(page, ['max_frames 3', 'go'], []);
  assert.equal(web.status, 0);
  assert.ok(web.indices.equals(nativeRun('cube.scene', ['max_frames 3', 'go'], []).png.indices));
  assert.deepEqual(page.errors, []);
  await page.close();
});

// ---- Files the page cannot take as they come ------------------------------

async function dropText(page, text, name) {
  await page.evaluate((text, name) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([text], name));
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  }, text, name);
}

// A file of this machine chosen in a file input of the test's own, which
// nothing reads, then dropped on the page after `then` has had its way with it.
async function dropDiskFile(page, file, then) {
  await page.evaluate(() => {
    const chooser = document.createElement('input');
    chooser.type = 'file';
    chooser.id = 'test-chooser';
    chooser.hidden = true;
    document.body.append(chooser);
  });
  await (await page.$('#test-chooser')).uploadFile(file);
  then(file);
  await page.evaluate(() => {
    const transfer = new DataTransfer();
    transfer.items.add(document.getElementById('test-chooser').files[0]);
    document.getElementById('drop').dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true }));
  });
}

// The page's own file input, as a user chooses a file with it.
async function chooseDiskFile(page, file) {
  await (await page.$('#file')).uploadFile(file);
}

const cubeText = () => fs.readFileSync(path.join(examplesDir, 'cube.scene'), 'latin1');
const diskFile = (name, make) => {
  const file = path.join(work, name);
  make(file);
  return file;
};

// Names that are folders or options elsewhere load as the scene they hold;
// a file that turns unreadable after it was chosen, or is too large to hold,
// is refused with a message, the screen goes black and the scene before it
// is forgotten, so no later command shows it.
const badFiles = [
  ...['.', '..', '--help', '-h', '--version'].map(name => ({
    name: `named ${name}`, loads: true, give: page => dropText(page, cubeText(), name) })),
  { name: 'changed after it was chosen', refused: /^changed\.scene cannot be read \(NotReadableError\)/,
    give: page => dropDiskFile(page, diskFile('changed.scene', f => fs.writeFileSync(f, cubeText())),
                               f => {
                                 fs.appendFileSync(f, '\n\n');
                                 fs.utimesSync(f, new Date(0), new Date(0));  // not within the same tick
                               }) },
  { name: 'removed after it was chosen', refused: /^removed\.scene cannot be read \(\w+Error\)/,
    give: page => dropDiskFile(page, diskFile('removed.scene', f => fs.writeFileSync(f, cubeText())),
                               f => fs.rmSync(f)) },
  { name: '2.5 GB', refused: /^huge\.scene is too large for the page: 2684354560 bytes/,
    give: page => chooseDiskFile(page, diskFile('huge.scene', f => {
      fs.writeFileSync(f, '');
      fs.truncateSync(f, 2684354560);  // sparse: it takes no room on the disk
    })) },
];

const runState = page => page.evaluate(() => ({
  text: window.kelver.consoleText(), ended: window.kelver.runEnded(), frames: window.kelver.framesShown(),
  blank: window.kelver.screenIndices().every(i => i === 0) }));

for (const c of badFiles) {
  test(`page: a file ${c.name}`, async () => {
    const page = await openPage();
    await page.waitForFunction(() => window.kelver.framesShown() > 2, { timeout: 60000 });
    await c.give(page);
    if (c.loads) {
      // The program's prompt, or whatever else it ends with.
      await page.waitForFunction(() => window.kelver.consoleText().endsWith(')') || window.kelver.runEnded(),
                                 { timeout: 60000 });
      assert.ok((await consoleText(page)).startsWith('Kelve 0.8'), await consoleText(page));
      const web = await pageRun(page, ['max_frames 3', 'go'], []);
      assert.equal(web.status, 0, web.text);
      const native = nativeRun('cube.scene', ['max_frames 3', 'go'], []);
      assert.ok(web.indices.equals(native.png.indices), 'the cube as the native build draws it');
    } else {
      await page.waitForFunction(() => !window.kelver.consoleText().startsWith('Kelve'), { timeout: 60000 });
      const refused = await runState(page);
      assert.match(refused.text, c.refused);
      assert.ok(refused.blank, 'the screen goes black');
      // A command now starts nothing: there is no scene to start again.
      await typeLine(page, 'go');
      await page.waitForFunction(() => window.kelver.consoleText().includes('[choose an example'), { timeout: 60000 });
      await page.evaluate(async () => {
        for (let i = 0; i < 10; i++) await new Promise(resolve => requestAnimationFrame(resolve));
      });
      const after = await runState(page);
      assert.equal(after.frames, refused.frames, 'no frame of the scene before');
      assert.ok(after.blank);
      await chooseExample(page, 'cube');
      const web = await pageRun(page, ['max_frames 3', 'go'], []);
      assert.equal(web.status, 0, web.text);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });
}

// ---- Mesh files, converted in the page ------------------------------------

const nativeImporter = () => path.join(path.dirname(nativeKelver), 'tools', 'import', 'kelver-import');
const models = '/usr/share/assimp/models';

// The native converter as kelver runs it on a mesh file, in the model's folder.
function nativeImport(dir, name) {
  const result = childProcess.spawnSync(nativeImporter(), ['--', name, '-'], { cwd: dir });
  return { status: result.status, scene: result.stdout, err: result.stderr.toString() };
}

// The files copied into a folder of their own, so that the native side sees
// just what the page is given.
function folderOf(name, files) {
  const dir = path.join(work, name.replace(/\W+/g, '-'));
  fs.rmSync(dir, { recursive: true, force: true });
  fs.mkdirSync(dir);
  for (const file of files) fs.copyFileSync(path.join(models, file), path.join(dir, path.basename(file)));
  return dir;
}

async function chooseDiskFiles(page, files) {
  await (await page.$('#file')).uploadFile(...files);
}

// Once the page's conversion is over: the program's prompt, or its end.
async function conversionOver(page) {
  await page.waitForFunction(() => window.kelver.consoleText().endsWith(')') || window.kelver.runEnded(),
                             { timeout: 60000 });
}

// The first file is the model; the rest are dropped with it.
const meshCases = [
  { name: 'a binary STL', files: ['STL/Spider_binary.stl'] },
  { name: 'an OBJ with its MTL', files: ['OBJ/spider.obj', 'OBJ/spider.mtl'] },
  { name: 'an OBJ without its MTL', files: ['OBJ/spider.obj'] },
  { name: 'a PLY', files: ['PLY/Wuson.ply'] },
  { name: 'a glb', files: ['glTF2/2CylinderEngine-glTF-Binary/2CylinderEngine.glb'] },
  { name: 'a glTF with its buffer', files: ['glTF2/BoxTextured-glTF/BoxTextured.gltf',
                                           'glTF2/BoxTextured-glTF/BoxTextured0.bin'] },
];

const scenesSeen = new Map();
for (const c of meshCases) {
  test(`page converts ${c.name} as kelver-import does, and draws it as kelver FILE does`, async () => {
    const dir = folderOf(c.name, c.files);
    const model = path.basename(c.files[0]);
    const converted = nativeImport(dir, model);
    assert.equal(converted.status, 0, converted.err);
    const lines = ['max_frames 3', 'go'];
    const native = nativeRun(model, lines, [], dir);
    assert.equal(native.status, 0, native.err);
    const page = await openPage();
    await page.waitForFunction(() => window.kelver.framesShown() > 2, { timeout: 60000 });
    await chooseDiskFiles(page, c.files.map(f => path.join(dir, path.basename(f))));
    await conversionOver(page);
    const scene = await page.evaluate(() => window.kelver.convertedScene());
    assert.ok(scene && Buffer.from(scene).equals(converted.scene), 'the scene differs from kelver-import\'s');
    const text = await consoleText(page);
    assert.ok(text.includes(native.err), `the report and warnings as natively:\n${text}`);
    const web = await pageRun(page, lines, []);
    assert.equal(web.status, 0, web.text);
    assert.ok(web.indices.some(i => i !== 0), 'something was drawn');
    assert.ok(web.indices.equals(native.png.indices), 'palette indices differ from the native capture');
    assert.equal(withoutEchoes(web.text, lines).replace(native.err, ''), asShown(native.out));
    assert.deepEqual(page.errors, []);
    scenesSeen.set(c.name, converted.scene);
    await page.close();
  });
}

// The material library is read when it is dropped with its OBJ: without it,
// every face takes the default reflectance.
test('page: an OBJ\'s MTL dropped with it changes the scene', () => {
  const [withMtl, without] = ['an OBJ with its MTL', 'an OBJ without its MTL'].map(n => scenesSeen.get(n));
  assert.ok(withMtl && without, 'both conversions ran');
  assert.ok(!withMtl.equals(without));
});

// Files the converter refuses or the import library fails on, from the
// importer's own cases: the page shows what the native run says, and the
// next run draws. A fault inside the library (an assertion) ends the
// converter's worker instead of a child process, and the page tells it as
// the native parent does. A reading without end is shown with its progress
// and broken off by Esc, or ended at the native time bound.
const hostileMeshes = [
  { name: 'an STL without triangles', file: 'model.stl', text: 'solid x\nendsolid x\n' },
  { name: 'an OBJ whose material library is outside the folder', file: 'up.obj',
    text: 'mtllib /dev/null\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n', says: 'refers to /dev/null, which is outside' },
  { name: 'an OFF counting two faces with one', file: 'short.off', aborts: true,
    text: 'OFF\n3 2 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n', says: 'numOut != pMesh->mNumFaces' },
  { name: 'a PLY without end_header, broken off', file: 'endless.ply', text: 'ply\nformat ascii 1.0\n',
    breakOff: true, says: 'took too long, over 10 s' },
  { name: 'a PLY without end_header, left to run', file: 'endless.ply', text: 'ply\nformat ascii 1.0\n',
    says: 'took too long, over 10 s' },
];

for (const c of hostileMeshes) {
  test(`page: ${c.name} shows the converter's message`, async () => {
    const dir = path.join(work, 'hostile');
    fs.rmSync(dir, { recursive: true, force: true });
    fs.mkdirSync(dir);
    fs.writeFileSync(path.join(dir, c.file), c.text);
    const native = nativeImport(dir, c.file);
    assert.equal(native.status, 1);
    if (c.says) assert.ok(native.err.includes(c.says), native.err);
    const page = await openPage();
    await page.waitForFunction(() => window.kelver.framesShown() > 2, { timeout: 60000 });
    await dropText(page, c.text, c.file);
    if (c.breakOff) {
      await page.waitForFunction(() => /^converting endless\.ply: reading \d+%$/.test(
        document.getElementById('status').textContent), { timeout: 60000 });
      await page.keyboard.press('Escape');
    }
    await page.waitForFunction(() => window.kelver.runEnded(), { timeout: 60000 });
    assert.equal(await page.evaluate(() => window.kelver.runStatus()), 1);
    assert.equal(await page.$eval('#status', e => e.textContent), '', 'the progress is gone');
    const text = await consoleText(page);
    if (c.aborts) {
      // The assertion's words (natively its source path is relative), then
      // the failure named as the native parent names its child's.
      const assertion = native.err.split('\n')[0].replace(/^.*\//, '');
      assert.ok(text.includes(assertion), text);
      assert.ok(text.includes(`kelver-import: ${c.file}: the import library failed on this file (aborted)`), text);
    } else if (c.breakOff) {
      assert.ok(text.startsWith(`kelver: ${c.file}: the conversion was broken off (Esc)\n`), text);
    } else {
      assert.ok(text.startsWith(native.err), text);
    }
    assert.deepEqual(page.errors, []);
    await chooseExample(page, 'cube');
    const web = await pageRun(page, ['max_frames 3', 'go'], []);
    assert.equal(web.status, 0, web.text);
    assert.ok(web.indices.equals(nativeRun('cube.scene', ['max_frames 3', 'go'], []).png.indices));
    await page.close();
  });
}

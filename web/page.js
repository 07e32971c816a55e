// The kelver page: one instance of the program per run, its screen on the
// canvas, its command lines from the text box, its keys and mouse from the
// canvas, and the screen saved as an indexed PNG.
'use strict';
(() => {
  const element = id => document.getElementById(id);
  const canvas = element('screen');
  const context = canvas.getContext('2d');
  const image = context.createImageData(320, 200);
  const pixels = new Uint32Array(image.data.buffer);
  const pane = element('console');
  const input = element('command');
  const status = element('status');
  const frameMs = 1000 / 70;  // the display's refresh, whatever the browser's is
  const keyQueueSize = 64;    // bytes; when it is full new keys are lost, as on the PC
  // Every run reads its scene under this one name in the page's file system,
  // whatever the file was called: a name such as "." or "--help" is then
  // neither a folder nor an option to the program.
  const sceneFileName = 'model.scene';
  // A scene file at the limits takes some 150 KB; one far beyond that is
  // refused before it is read, as a browser cannot hold gigabytes at once.
  // A mesh file is converted in the page, within the program's memory (a
  // binary STL of a million triangles is 50 MB).
  const largestFile = 64 * 1024 * 1024;
  const largestMeshFiles = 512 * 1024 * 1024;
  // A run replaced by another waits on a promise of its own that nothing
  // holds, so the run and its memory can be collected.
  const never = () => new Promise(() => {});

  const compiled = (WebAssembly.compileStreaming
    ? WebAssembly.compileStreaming(fetch('kelver.wasm')).catch(() => compileFetched())
    : compileFetched());
  function compileFetched() {
    return fetch('kelver.wasm').then(r => r.arrayBuffer()).then(b => WebAssembly.compile(b));
  }

  // What the canvas shows, as palette indices and 6-bit DAC entries.
  const shown = { indices: new Uint8Array(64000), dac: new Uint8Array(768), frames: 0 };
  let run = null;  // the current run
  let scene = null;  // {name, files, model} of the current run, for starting again
  let screenshots = 0;
  let converted = null;  // the scene text the current run's conversion gave

  // ---- Console pane ------------------------------------------------------
  let pendingText = '';
  function write(text) {
    if (!pendingText) queueMicrotask(flushText);
    pendingText += text;
  }
  function flushText() {
    pane.textContent += pendingText;
    pendingText = '';
    pane.scrollTop = pane.scrollHeight;
  }
  // The program writes code page 437; its only byte beyond ASCII is the
  // banner's sharp s.
  const outputByte = code => {
    if (code === null) return;
    code &= 0xFF;  // the stream gives signed bytes
    write(code === 0xE1 ? '\u00DF' : String.fromCharCode(code));
  };

  // ---- Screen ------------------------------------------------------------
  function draw(indices, dac) {
    shown.indices.set(indices);
    shown.dac.set(dac);
    shown.frames++;
    const colours = new Uint32Array(256);
    for (let e = 0; e < 256; e++) {
      const [r, g, b] = [0, 1, 2].map(c => Math.round(dac[3 * e + c] * 255 / 63));
      colours[e] = 0xFF000000 | (b << 16) | (g << 8) | r;
    }
    for (let i = 0; i < 64000; i++) pixels[i] = colours[indices[i]];
    context.putImageData(image, 0, 0);
  }

  function nextDisplayFrame() { return new Promise(resolve => requestAnimationFrame(resolve)); }

  // A paced frame is due 1/70 s after the one before (a stall of more than a
  // few frames is not made up); the wait ends at the display frame it falls
  // in. Any run gives the page back at least once a display frame.
  async function frameWait(r, paced) {
    const now = performance.now();
    if (paced) r.due = Math.max(r.due + frameMs, now - 4 * frameMs);
    const target = paced ? r.due : 0;
    if (now - r.yielded > 12 || now < target - 1) {
      do await nextDisplayFrame(); while (performance.now() < target - 1);
      r.yielded = performance.now();
    }
    if (r !== run) await never();  // a run replaced by another stops where it is
  }

  // ---- A run -------------------------------------------------------------
  // A file refused: the run ends where it is, the screen goes black and the
  // scene is forgotten, so nothing of the one before is taken for the file.
  function refuse(text) {
    stopConversion();
    run = null;
    scene = null;
    document.title = 'kelver';
    shown.indices.fill(0);
    context.fillStyle = '#000';
    context.fillRect(0, 0, 320, 200);
    pane.textContent = '';
    pendingText = '';
    write(text);
  }

  // A run of the program on a scene file (its bytes stored under one name),
  // or on a mesh file among the files dropped with it, all stored under
  // their own names so that the model's references find them.
  const sceneRun = (name, bytes) => ({ name, model: sceneFileName, files: [{ name: sceneFileName, bytes }] });

  function startRun(source, lines) {
    stopConversion();
    scene = source;
    const name = source.name;
    document.title = `kelver - ${name}`;  // as the window's title names the file
    const r = { lines: lines.slice(), fresh: false, lineWaiter: null, keys: [], due: 0, yielded: 0,
                graphics: false, ended: false, module: null, conversion: null };
    run = r;
    converted = null;
    // What the run before wrote and the pane has not shown yet is not this
    // run's: a slow page may still hold the opening run's banner.
    pane.textContent = '';
    pendingText = '';
    let line = null, at = 0;
    // Standard input gives one line a read, and only after the program asked
    // for it, so nothing it has not asked for sits in its buffer.
    const stdin = () => {
      if (line === null) {
        if (!r.fresh || r.lines.length === 0) return undefined;
        r.fresh = false;
        const text = r.lines.shift();
        write(text + '\n');  // echoed after the prompt, as a terminal does
        line = new TextEncoder().encode(text + '\n');
        at = 0;
      }
      const code = line[at++];
      if (at >= line.length) line = null;
      return code;
    };
    const page = {
      convert: file => convertInWorker(r, source, file),
      open() { r.graphics = true; canvas.focus(); },
      close() { r.graphics = false; },
      present(indices, dac) { if (r === run) draw(indices, dac); },
      frameWait: paced => frameWait(r, paced),
      keyWaiting: () => r.keys.length > 0,
      takePointer: () => (r === run ? takePointer() : noPointer()),
      readKey: () => (r.keys.length ? r.keys.shift() : 0),
      lineWait() {
        if (r !== run) return never();
        r.fresh = true;
        if (r.lines.length) return Promise.resolve();
        return new Promise(resolve => { r.lineWaiter = resolve; });
      },
    };
    const module = {
      arguments: [source.model], page, stdin, stdout: outputByte, stderr: outputByte,
      preRun: [m => {
        m.FS.mkdir('/scenes');
        m.FS.chdir('/scenes');
        for (const file of source.files) m.FS.writeFile(file.name, file.bytes);
      }],
      instantiateWasm(imports, ready) {
        compiled.then(m => WebAssembly.instantiate(m, imports)).then(instance => ready(instance));
        return {};
      },
      onExit(status) {
        if (r !== run) return;
        r.ended = true;
        r.status = status;
        flushText();
        write(`\n[run ended with status ${status}: type a command, choose an example or drop a file to start again]\n`);
      },
      // The program failed past mending (memory run out): its instance is
      // gone, the page goes on, and the next run is a fresh instance.
      onAbort(what) {
        if (r !== run) return;
        r.ended = true;
        r.status = null;
        flushText();
        write(`\n[the run failed (${what}): type a command, choose an example or drop a file to start again]\n`);
      },
    };
    r.module = module;
    createKelver(module);
  }

  // A line for the program; after a run has ended, or while it shows the
  // picture, it starts the scene again with that line as its first command.
  function sendLine(text) {
    if (!scene) {
      write('[choose an example or drop a scene file first]\n');
      return;
    }
    if (!run || run.ended || run.graphics) {
      startRun(scene, [text]);
      return;
    }
    run.lines.push(text);
    if (run.lineWaiter) { const wake = run.lineWaiter; run.lineWaiter = null; wake(); }
  }

  async function startExample(name, lines) {
    const response = await fetch(`examples/${name}.scene`);
    startRun(sceneRun(`${name}.scene`, new Uint8Array(await response.arrayBuffer())), lines);
  }

  // ---- Conversion ----------------------------------------------------------
  // A mesh file is converted by the page's own program in a worker, so the
  // page stays live: a conversion that has run half a second shows its stage
  // and percentage under the picture, and Esc breaks it off. The run waits
  // for the status, with the scene and the messages left in its files.
  const progressDelayMs = 500;
  // The native converter's bound on a reading's time: 4 s per MB of the
  // model, but at least 10 s and at most 120 s.
  const readingSeconds = bytes => Math.min(120, Math.max(10, bytes * 4e-6));
  const encode = text => new TextEncoder().encode(text);

  function stopConversion() {
    if (run && run.conversion) run.conversion.stop();
  }

  // An outcome for the run: its exit status, the scene text and the messages.
  const failed = text => ({ code: 1, scene: new Uint8Array(0), notes: encode(text) });
  function workerOutcome(file, data) {
    if (data.status !== 'aborted') return { code: data.status, scene: data.scene, notes: data.notes };
    // The native converter's child dies of such a fault, and its parent
    // says so; here the page does.
    const said = new TextDecoder().decode(data.notes);
    return failed(`${said}kelver-import: ${file}: the import library failed on this file (aborted)\n`);
  }

  // As natively, a reading past its time is ended and told (the rest of the
  // conversion is ours and has no bound).
  function overdue(file, source) {
    const seconds = readingSeconds(source.files.find(f => f.name === source.model).bytes.length);
    const outcome = failed(`kelver-import: ${file}: the import library failed on this file ` +
                           `(took too long, over ${Number(seconds.toPrecision(6))} s)\n`);
    return { outcome, ms: seconds * 1000 };
  }

  async function convertInWorker(r, source, file) {
    const module = await compiled;
    return new Promise(resolve => {
      const worker = new Worker('convert_worker.js');
      let progress = 'starting 0', shown = false;
      const show = () => {
        shown = true;
        status.textContent = `converting ${file}: ${progress.replace(/ (\d+)$/, ' $1%')}`;
      };
      const bound = overdue(file, source);
      const timers = [setTimeout(show, progressDelayMs), setTimeout(() => finish(bound.outcome), bound.ms)];
      const stop = () => {
        worker.terminate();
        timers.forEach(clearTimeout);
        status.replaceChildren();
        r.conversion = null;
      };
      const finish = outcome => {
        stop();
        if (r !== run) return;  // a run replaced by another waits for ever
        r.module.FS.mkdir('/convert');
        r.module.FS.writeFile('/convert/scene', outcome.scene);
        r.module.FS.writeFile('/convert/notes', outcome.notes);
        if (outcome.code === 0) converted = outcome.scene;
        resolve(outcome.code);
      };
      worker.onmessage = ({ data }) => {
        if (!('progress' in data)) return finish(workerOutcome(file, data));
        progress = data.progress.trim().split('\n').pop();
        if (!progress.startsWith('reading')) clearTimeout(timers[1]);
        if (shown) show();
      };
      worker.onerror = event => {
        event.preventDefault();
        finish(failed(`kelver: ${file}: the page cannot convert it (${event.message})\n`));
      };
      r.conversion = { stop, breakOff: () => finish(failed(`kelver: ${file}: the conversion was broken off (Esc)\n`)) };
      worker.postMessage({ module, model: source.model, files: source.files });
    });
  }

  // The endings the program converts, as it lists them: a mesh file dropped
  // or chosen is converted in the page; the files dropped with it are what
  // its references may name (an OBJ's materials, a glTF's buffers).
  const meshEndings = ['3d', '3ds', '3mf', 'ac', 'ac3d', 'acc', 'amf', 'ase', 'ask', 'assbin', 'b3d', 'blend',
    'bsp', 'bvh', 'cob', 'csm', 'dae', 'dxf', 'enff', 'fbx', 'glb', 'gltf', 'hmp', 'ifc', 'ifczip', 'iqm', 'irr',
    'irrmesh', 'lwo', 'lws', 'lxo', 'md2', 'md3', 'md5anim', 'md5camera', 'md5mesh', 'mdc', 'mdl', 'mesh',
    'mesh.xml', 'mot', 'ms3d', 'ndo', 'nff', 'obj', 'off', 'ogex', 'pk3', 'ply', 'pmx', 'prj', 'q3o', 'q3s', 'raw',
    'scn', 'sib', 'smd', 'step', 'stl', 'stp', 'ter', 'uc', 'vta', 'x', 'x3d', 'x3db', 'xgl', 'xml', 'zae', 'zgl'];
  const isMesh = name => meshEndings.some(e => name.toLowerCase().endsWith(`.${e}`) && name.length > e.length + 1);

  async function readBytes(file) {
    try {
      return new Uint8Array(await file.arrayBuffer());
    } catch (error) {
      refuse(`${file.name} cannot be read (${error.name}): choose it again, or another file.\n`);
      return null;
    }
  }

  async function startFiles(list) {
    const files = Array.from(list);
    const mesh = files.find(file => isMesh(file.name));
    if (!mesh) {
      const file = files[0];
      if (file.size > largestFile) {
        refuse(`${file.name} is too large for the page: ${file.size} bytes, and it takes scene files of ` +
               `up to ${largestFile} bytes.\n`);
        return;
      }
      const bytes = await readBytes(file);
      if (bytes) startRun(sceneRun(file.name, bytes), []);
      return;
    }
    const size = files.reduce((sum, file) => sum + file.size, 0);
    if (size > largestMeshFiles) {
      refuse(`${mesh.name} is too large for the page: ${size} bytes with the files dropped with it, and it ` +
             `converts up to ${largestMeshFiles} bytes.\n`);
      return;
    }
    const stored = [];
    for (const file of files) {
      const bytes = await readBytes(file);
      if (!bytes) return;
      stored.push({ name: file.name, bytes });
    }
    startRun({ name: mesh.name, model: mesh.name, files: stored }, []);
  }

  // ---- Keys --------------------------------------------------------------
  // Keys without a character: 0, then the PC keyboard's scan code.
  const scanCodes = {
    Home: 71, ArrowUp: 72, PageUp: 73, ArrowLeft: 75, Clear: 76, ArrowRight: 77, End: 79, ArrowDown: 80,
    PageDown: 81, Insert: 82, Delete: 83, F1: 59, F2: 60, F3: 61, F4: 62, F5: 63, F6: 64, F7: 65, F8: 66,
    F9: 67, F10: 68, F11: 133,
  };
  const controlCodes = { Escape: 27, Enter: 13, Backspace: 8, Tab: 9 };
  function keyBytes(event) {
    if (event.ctrlKey && /^[a-z]$/i.test(event.key)) return [event.key.toLowerCase().charCodeAt(0) - 96];
    if (event.key in scanCodes) return [0, scanCodes[event.key]];
    if (event.key in controlCodes) return [controlCodes[event.key]];
    if (event.key.length === 1 && !event.altKey && !event.metaKey) {
      const code = event.key.charCodeAt(0);
      if (code >= 0x20 && code < 0x7F) return [code];
    }
    return null;
  }
  function queueBytes(bytes) {
    if (run && !run.ended && run.keys.length + bytes.length <= keyQueueSize) run.keys.push(...bytes);
  }

  document.addEventListener('keydown', event => {
    if (event.key === 'Escape' && run && run.conversion) {
      event.preventDefault();
      run.conversion.breakOff();
      return;
    }
    if (event.key === 'F12') {
      event.preventDefault();
      if (!event.repeat) saveScreen();
      return;
    }
    if (document.activeElement === input || !run || run.ended) return;
    const bytes = keyBytes(event);
    if (!bytes) return;
    event.preventDefault();
    queueBytes(bytes);
  });

  // ---- Mouse -------------------------------------------------------------
  // What the pointer did since the program last looked: drags in widths of
  // the picture as shown, wheel notches (away from the user positive), and
  // whether a double-click or the middle button came. The program turns it
  // into parameters as the window's pointer.
  const noPointer = () => ({ across: 0, down: 0, wheel: 0, resume: false });
  let pointer = noPointer();
  let drag = null;
  const steering = () => run && run.graphics && !run.ended;
  canvas.addEventListener('pointerdown', event => {
    canvas.focus();
    if (!steering()) return;
    if (event.button === 1) { event.preventDefault(); pointer.resume = true; return; }
    if (event.button !== 0) return;
    drag = { x: event.clientX, y: event.clientY };
    canvas.setPointerCapture(event.pointerId);
  });
  canvas.addEventListener('pointermove', event => {
    if (!drag || !steering()) return;
    const width = canvas.getBoundingClientRect().width;
    pointer.across += (event.clientX - drag.x) / width;
    pointer.down += (event.clientY - drag.y) / width;
    drag = { x: event.clientX, y: event.clientY };
  });
  const endDrag = () => { drag = null; };
  canvas.addEventListener('pointerup', endDrag);
  canvas.addEventListener('pointercancel', endDrag);
  canvas.addEventListener('dblclick', () => { if (steering()) pointer.resume = true; });
  canvas.addEventListener('wheel', event => {
    if (!steering() || event.deltaY === 0) return;
    event.preventDefault();
    pointer.wheel += event.deltaY < 0 ? 1 : -1;
  }, { passive: false });
  function takePointer() {
    const taken = pointer;
    pointer = noPointer();
    return taken;
  }

  // ---- Saving the screen -------------------------------------------------
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xEDB88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  function crc32(bytes) {
    let c = 0xFFFFFFFF;
    for (const b of bytes) c = crcTable[(c ^ b) & 0xFF] ^ (c >>> 8);
    return (c ^ 0xFFFFFFFF) >>> 0;
  }
  const be32 = v => [(v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255];
  function chunk(type, data) {
    const body = [...type].map(c => c.charCodeAt(0)).concat(Array.from(data));
    return [...be32(data.length), ...body, ...be32(crc32(body))];
  }
  // The screen as a 320x200 8-bit indexed PNG whose palette is the DAC, as
  // the window's F12 writes it; the image data is stored, not compressed.
  function screenPng(indices, dac) {
    const raw = new Uint8Array(200 * 321);
    for (let y = 0; y < 200; y++) raw.set(indices.subarray(y * 320, y * 320 + 320), y * 321 + 1);
    const zlib = [0x78, 0x01];
    for (let at = 0; at < raw.length; at += 65535) {
      const block = raw.subarray(at, at + 65535);
      const last = at + 65535 >= raw.length ? 1 : 0;
      zlib.push(last, block.length & 255, block.length >> 8, ~block.length & 255, (~block.length >> 8) & 255, ...block);
    }
    let a = 1, b = 0;
    for (const byte of raw) { a = (a + byte) % 65521; b = (b + a) % 65521; }
    zlib.push(...be32(((b << 16) | a) >>> 0));
    const palette = Array.from(dac, v => Math.round(v * 255 / 63));
    return new Uint8Array([0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,
      ...chunk('IHDR', [...be32(320), ...be32(200), 8, 3, 0, 0, 0]), ...chunk('PLTE', palette),
      ...chunk('IDAT', zlib), ...chunk('IEND', [])]);
  }
  function saveScreen() {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(new Blob([screenPng(shown.indices, shown.dac)], { type: 'image/png' }));
    link.download = `kelver-${String(screenshots++).padStart(4, '0')}.png`;
    link.click();
    setTimeout(() => URL.revokeObjectURL(link.href), 1000);
  }

  // ---- Page controls -----------------------------------------------------
  input.addEventListener('keydown', event => {
    if (event.key !== 'Enter') return;
    sendLine(input.value);
    input.value = '';
  });
  element('save').addEventListener('click', saveScreen);
  element('restart').addEventListener('click', () => { if (scene) startRun(scene, []); });
  element('examples').addEventListener('change', event => startExample(event.target.value, []));
  element('file').addEventListener('change', event => { if (event.target.files.length) startFiles(event.target.files); });
  const drop = element('drop');
  for (const target of [drop, canvas]) {
    target.addEventListener('dragover', event => { event.preventDefault(); drop.classList.add('over'); });
    target.addEventListener('dragleave', () => drop.classList.remove('over'));
    target.addEventListener('drop', event => {
      event.preventDefault();
      drop.classList.remove('over');
      if (event.dataTransfer.files.length) startFiles(event.dataTransfer.files);
    });
  }

  // A run's exit unwinds the program with an ExitStatus; after a frame's wait
  // it surfaces here, as a promise nobody waits on. It is no error.
  window.addEventListener('unhandledrejection', event => {
    if (event.reason && event.reason.name === 'ExitStatus') event.preventDefault();
  });

  // For tests and the curious: what the canvas shows, and the run's state.
  window.kelver = {
    screenIndices: () => Array.from(shown.indices),
    framesShown: () => shown.frames,
    consoleText: () => { flushText(); return pane.textContent; },
    runEnded: () => Boolean(run && run.ended),
    runStatus: () => (run && run.ended ? run.status : null),
    screenPng: () => Array.from(screenPng(shown.indices, shown.dac)),
    convertedScene: () => (converted ? Array.from(converted) : null),
  };

  // The page opens on the knot turning; a command typed (before or after Esc
  // or q has ended the run) starts it again in the command phase.
  startExample('knot', ['go']);
  input.focus();
})();

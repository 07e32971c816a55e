// The page's converter: a worker with an instance of the page's own program
// (the module the page compiled, so nothing is fetched twice) that converts
// one mesh file as "kelver-import --progress-fd FD -- FILE -" does and sends
// back its exit status, the scene text and what it wrote on standard error.
// Its progress lines go to the page as they come.
'use strict';
importScripts('kelver.js');

onmessage = async event => {
  const { module, model, files } = event.data;
  const errBytes = [];
  const decoder = new TextDecoder();
  let done = false;
  const send = (status, scene) => {
    if (done) return;
    done = true;
    postMessage({ status, scene, notes: new Uint8Array(errBytes) });
  };
  let instance;
  try {
    instance = await createKelver({
      noInitialRun: true,
      stdout: () => {},
      stderr: code => { if (code !== null) errBytes.push(code & 0xFF); },
      preRun: [m => {
        m.FS.mkdir('/convert');
        m.FS.mkdir('/scenes');
        m.FS.chdir('/scenes');
        for (const file of files) m.FS.writeFile(file.name, file.bytes);
        const device = m.FS.makedev(64, 0);
        m.FS.registerDevice(device, {
          open() {}, close() {}, read() { return 0; },
          write(stream, buffer, offset, length) {
            postMessage({ progress: decoder.decode(buffer.subarray(offset, offset + length)) });
            return length;
          },
        });
        m.FS.mkdev('/dev/progress', device);
      }],
      instantiateWasm(imports, ready) {
        WebAssembly.instantiate(module, imports).then(i => ready(i));
        return {};
      },
      // A fault of the import library (an assertion) ends this instance.
      onAbort: () => send('aborted', null),
    });
    const status = instance.ccall('kelver_page_import', 'number', ['string', 'string', 'string'],
                                  [model, '/convert/scene', '/dev/progress']);
    send(status, status === 0 ? instance.FS.readFile('/convert/scene') : new Uint8Array(0));
  } catch (error) {
    send('aborted', null);
  }
};

// The board's page in a real browser: chromium, headless, driven by
// playwright-core. Each case starts trellow-sim with --web 0 on a test
// image, opens the page and checks what it shows against what the board
// says (its state on the page's socket, its own stderr).
//
//   node browser_test.cjs CASE
//
// Environment: TRELLOW_SIM, TRELLOW_FIRMWARE_DIR, TRELLOW_PLAYWRIGHT (the
// playwright-core package folder), TRELLOW_WEB_OUT (screenshots go there),
// CHROMIUM (optional: the browser; else chromium on PATH).
'use strict';

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');
const assert = require('assert/strict');

const env = (name) => {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set`);
  return v;
};
const SIM = env('TRELLOW_SIM');
const FIRMWARE = env('TRELLOW_FIRMWARE_DIR');
const OUT = env('TRELLOW_WEB_OUT');
const shipped = path.join(FIRMWARE, 'trellow-exercise5.elf');
const testImage = (name) => path.join(FIRMWARE, 'test_images', name + '.elf');

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const dir of (process.env.PATH || '').split(path.delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      const p = path.join(dir, name);
      try { fs.accessSync(p, fs.constants.X_OK); return p; } catch { /* next */ }
    }
  }
  throw new Error('no chromium on PATH (install Debian\'s chromium, or set CHROMIUM)');
}

// trellow-sim with the page on a free port; resolves once it names the port.
function startSim(args) {
  const child = spawn(SIM, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { child, out: '', err: '', port: 0 };
  run.done = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  child.stdout.on('data', (d) => { run.out += d; });
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('no port named: ' + run.err)), 10000);
    child.stderr.on('data', (d) => {
      run.err += d;
      const m = /web on http:\/\/127\.0\.0\.1:(\d+)\//.exec(run.err);
      if (m && !run.port) { run.port = Number(m[1]); clearTimeout(timer); resolve(run); }
    });
    child.on('exit', () => reject(new Error('trellow-sim ended: ' + run.err)));
  });
}

// The same run without the page, for comparison.
function plainRun(args) {
  const r = spawnSync(SIM, args, { encoding: 'latin1', timeout: 60000 });
  return { code: r.status, out: r.stdout, err: r.stderr };
}

// What a run with and one without the page must share: the serial text,
// the timed LED lines, and the status; not the "web on" line.
function comparable(err) {
  return err.split('\n').filter((l) => /^\[\s*[\d.]+ s\]/.test(l)).join('\n');
}

async function browser() {
  const { chromium } = require(env('TRELLOW_PLAYWRIGHT'));
  const dataDir = fs.mkdtempSync(path.join(os.tmpdir(), 'trellow-chromium-'));
  const context = await chromium.launchPersistentContext(dataDir, {
    executablePath: findChromium(),
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1200, height: 900 },
  });
  context.close_all = async () => { await context.close(); fs.rmSync(dataDir, { recursive: true, force: true }); };
  return context;
}

async function openPage(context, port) {
  const page = await context.newPage();
  page.on('pageerror', (e) => { throw e; });
  await page.goto(`http://127.0.0.1:${port}/`);
  await page.waitForFunction(() => document.getElementById('link').textContent === 'connected');
  return page;
}

const brightness = (page, id) => page.$eval('#' + id, (e) => e.dataset.brightness);
const terminalText = (page) => page.$eval('#terminal .xterm-rows', (e) => e.textContent);

// The colour the screenshot shows at the middle of an element, decoded by
// the browser itself from the PNG.
async function pixelAt(context, png, x, y) {
  const probe = await context.newPage();
  const rgb = await probe.evaluate(async ({ b64, x, y }) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width; c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    return Array.from(g.getImageData(x, y, 1, 1).data.slice(0, 3));
  }, { b64: png.toString('base64'), x, y });
  await probe.close();
  return rgb;
}

async function centre(page, selector) {
  const box = await page.locator(selector).boundingBox();
  return [Math.round(box.x + box.width / 2), Math.round(box.y + box.height / 2)];
}

// Pauses the board, so that what the page says and what the screenshot
// shows are one moment; returns the screenshot and the LED state.
async function pausedShot(page, name) {
  await page.click('#pause');
  await page.waitForFunction(() => document.body.dataset.state === 'paused');
  await page.waitForTimeout(100); // a frame drawn after the last view
  const led1 = Number(await brightness(page, 'led1'));
  const led2 = (await brightness(page, 'led2')).split(',').map(Number);
  const png = await page.screenshot({ path: path.join(OUT, name) });
  return { png, led1, led2 };
}

const isRed = ([r, g, b]) => r > 180 && g < 120 && b < 120;


// --- A client that is not a browser, for what a browser would never send ---

const wsKey = 'dGhlIHNhbXBsZSBub25jZQ==';
function rawRequest(port, head) {
  return new Promise((resolve) => {
    const sock = net.connect(port, '127.0.0.1');
    let got = '';
    sock.on('data', (d) => { got += d.toString('latin1'); });
    sock.on('close', () => resolve(got));
    sock.on('error', () => resolve(got));
    sock.write(head);
    setTimeout(() => sock.destroy(), 3000);
  });
}
const upgrade = (port, origin) =>
  `GET /ws HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
  `Sec-WebSocket-Key: ${wsKey}\r\nSec-WebSocket-Version: 13\r\n` + (origin ? `Origin: ${origin}\r\n` : '') + '\r\n';

// One masked text frame, as a client must send it.
function frame(text, opcode = 1) {
  const body = Buffer.from(text, 'latin1');
  const n = body.length;
  const head = n < 126 ? Buffer.from([0x80 | opcode, 0x80 | n])
    : n < 65536 ? Buffer.from([0x80 | opcode, 0x80 | 126, n >> 8, n & 255])
      : Buffer.concat([Buffer.from([0x80 | opcode, 0x80 | 127, 0, 0, 0, 0]), (() => { const b = Buffer.alloc(4); b.writeUInt32BE(n); return b; })()]);
  const mask = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.alloc(n);
  for (let i = 0; i < n; i++) masked[i] = body[i] ^ mask[i & 3];
  return Buffer.concat([head, mask, masked]);
}

// A WebSocket connection from the right origin; `read` false leaves what
// the server sends unread (a stalled tab).
function rawSocket(port, { read = true } = {}) {
  return new Promise((resolve, reject) => {
    const sock = net.connect(port, '127.0.0.1');
    const c = { sock, closed: false, data: Buffer.alloc(0), closeCode: null };
    sock.once('data', (d) => {
      if (!d.toString('latin1').startsWith('HTTP/1.1 101')) return reject(new Error('not upgraded: ' + d));
      if (!read) sock.pause();
      sock.on('data', (more) => {
        c.data = Buffer.concat([c.data, more]).subarray(-65536);
        const i = c.data.indexOf(0x88);
        if (i >= 0 && i + 3 < c.data.length) c.closeCode = c.data.readUInt16BE(i + 2);
      });
      resolve(c);
    });
    sock.on('close', () => { c.closed = true; });
    sock.on('error', () => { c.closed = true; });
    sock.write(upgrade(port, `http://127.0.0.1:${port}`));
  });
}
const until = async (what, ms = 5000) => {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 20)))
    if (what()) return true;
  return false;
};

// A gdb client's packets, for the debugger case.
function gdbPacket(body) {
  let sum = 0;
  for (const ch of Buffer.from(body)) sum = (sum + ch) & 255;
  return `$${body}#${sum.toString(16).padStart(2, '0')}`;
}

const cases = {
  // The shipped image: LED1 lights on the page when the firmware lights
  // it, the counter lines reach the terminal and the timed list, a paused
  // screenshot shows what the board says; and the run gives what a run
  // without the page gives.
  async shipped(context) {
    // Long enough at real time for the page to open on a loaded machine.
    const args = [shipped, '--lines', '6'];
    const run = await startSim([...args, '--web', '0']);
    const page = await openPage(context, run.port);
    await page.waitForFunction(() => document.getElementById('led1').dataset.brightness === '1', null, { timeout: 10000 });
    await page.waitForFunction(() => document.querySelector('#terminal .xterm-rows').textContent.includes('counter = 0'),
      null, { timeout: 10000 });
    const firstLine = await page.$eval('#lines li', (e) => e.textContent);
    assert.match(firstLine, /^\[\s+\d+\.\d{6} s\] counter = 0$/);
    // Wait for LED1 lit again, then pause there.
    await page.waitForFunction(() => document.getElementById('led1').dataset.brightness === '1', null, { timeout: 10000 });
    const shot = await pausedShot(page, 'shipped.png');
    const [x1, y1] = await centre(page, '#led1 .body');
    const [x2, y2] = await centre(page, '#led2 .body');
    const p1 = await pixelAt(context, shot.png, x1, y1);
    const p2 = await pixelAt(context, shot.png, x2, y2);
    assert.equal(isRed(p1), shot.led1 === 1, `LED1 brightness ${shot.led1}, pixel ${p1}`);
    // LED2: the brightest channel of the pixel is the element the board says is lit.
    const litElement = shot.led2.indexOf(Math.max(...shot.led2));
    if (Math.max(...shot.led2) === 1)
      assert.equal(p2.indexOf(Math.max(...p2)), litElement, `LED2 ${shot.led2}, pixel ${p2}`);
    // Step: from the pause to the next change on the board (an LED
    // switches every 0.37 s), and paused again there.
    const seconds = async () => Number(await page.$eval('#seconds', (e) => e.textContent));
    const before = await seconds();
    await page.click('#step');
    await page.waitForFunction((t) => Number(document.getElementById('seconds').textContent) > t, before);
    await page.waitForFunction(() => document.body.dataset.state === 'paused');
    const stepped = (await seconds()) - before;
    assert.ok(stepped > 0 && stepped < 0.4, `a step ran ${stepped} s`);
    // The downloads: the run so far as a waveform and as an access trace.
    const vcd = await page.evaluate(() => fetch('/download/run.vcd').then((r) => r.text()));
    assert.match(vcd, /\$enddefinitions/);
    assert.match(vcd, /LED1/);
    const trace = await page.evaluate(() => fetch('/download/trace.jsonl').then((r) => r.text()));
    assert.ok(JSON.parse(trace.split('\n')[0]), 'a JSON line');
    await page.click('#run');
    const end = await run.done;
    const plain = plainRun(args);
    assert.equal(run.out, plain.out);
    assert.equal(comparable(run.err), comparable(plain.err));
    assert.equal(end.code, plain.code);
    await page.waitForFunction(() => document.body.dataset.state === 'ended');
  },

  // A click on S1 reaches the firmware: the port interrupt toggles LED1,
  // which the page shows and the simulator reports.
  async button(context) {
    const run = await startSim([testImage('port-interrupt'), '--time', '30', '--web', '0']);
    const page = await openPage(context, run.port);
    assert.equal(await brightness(page, 'led1'), '0');
    await page.click('#s1');
    await page.waitForFunction(() => document.getElementById('led1').dataset.brightness === '1', null, { timeout: 5000 });
    const shot = await pausedShot(page, 'port_interrupt_after_click.png');
    const [x, y] = await centre(page, '#led1 .body');
    assert.ok(isRed(await pixelAt(context, shot.png, x, y)), 'LED1 lit in the screenshot');
    await page.click('#run');
    // A key held on the board toggles it back, once: a hold is one press.
    await page.focus('#board');
    await page.keyboard.down('1');
    await page.waitForTimeout(300);
    await page.keyboard.up('1');
    await page.waitForFunction(() => document.getElementById('led1').dataset.brightness === '0', null, { timeout: 5000 });
    // The reset button restarts the firmware, and the run goes on: LED1
    // lit by S1 goes dark at the reset and lights again at the next S1.
    const led1Lit = (lit) => page.waitForFunction((v) => document.getElementById('led1').dataset.brightness === v,
      lit ? '1' : '0', { timeout: 5000 });
    await page.click('#s1');
    await led1Lit(true);
    await page.click('#reset');
    await led1Lit(false);
    await page.waitForTimeout(100);
    await page.click('#s1');
    await led1Lit(true);
    assert.equal(await page.evaluate(() => document.body.dataset.state), 'running');
    run.child.kill('SIGINT');
    await run.done;
    const led1 = run.err.split('\n').filter((l) => /LED1 (on|off)$/.test(l));
    assert.ok(led1.length >= 4 && /LED1 on$/.test(led1.at(-1)), run.err);
    assert.doesNotMatch(run.err, /stopped: pin reset/);
  },

  // An element switched at 1 kHz shows dimmed, as bright as the board
  // says it glows: LED2 red fading by Timer_A0's PWM between 10 and 90 %,
  // for as long as the run goes, however late the page opens.
  async glow(context) {
    const run = await startSim([testImage('pwm-fade'), '--time', '30', '--web', '0']);
    const page = await openPage(context, run.port);
    const red = () => Number(document.getElementById('led2').dataset.brightness.split(',')[0]);
    await page.waitForFunction(`(${red})() > 0.1 && (${red})() < 0.9`, null, { timeout: 5000 });
    const shot = await pausedShot(page, 'led_glow.png');
    const [x, y] = await centre(page, '#led2 .body');
    const [r] = await pixelAt(context, shot.png, x, y);
    const glow = shot.led2[0];
    // Dark (#333) at 0, full red at 1, in order between.
    if (glow > 0 && glow < 1) assert.ok(r > 60 && r < 245, `LED2 red at ${glow}: pixel red ${r}`);
    else assert.ok(glow === 1 ? r > 245 : r < 60, `LED2 red at ${glow}: pixel red ${r}`);
    run.child.kill('SIGINT');
    await run.done;
    assert.match(run.err, /LED2 red dimmed to \d+ %/);
  },

  // Typing in the terminal reaches the echo image; its echo comes back.
  async echo(context) {
    const run = await startSim([testImage('echo'), '--time', '30', '--web', '0']);
    const page = await openPage(context, run.port);
    await page.click('#terminal');
    await page.keyboard.type('hello board');
    await page.waitForFunction(() => document.querySelector('#terminal .xterm-rows').textContent.includes('HELLO BOARD'),
      null, { timeout: 5000 });
    run.child.kill('SIGINT');
    await run.done;
    assert.equal(run.out, 'HELLO BOARD');
  },

  // Two tabs see one board; closing both leaves it running to its limit,
  // with the output of a run without the page.
  async tabs(context) {
    // Long enough at real time for two pages to open on a loaded machine.
    const args = [shipped, '--lines', '6'];
    const run = await startSim([...args, '--web', '0']);
    const a = await openPage(context, run.port);
    const b = await openPage(context, run.port);
    await a.click('input[value=x10]');
    await b.waitForFunction(() => document.querySelector('input[value=x10]').checked);
    const cycles = async (p) => Number((await p.$eval('#cycles', (e) => e.textContent)).replace(/,/g, ''));
    await a.waitForTimeout(200);
    assert.ok(await cycles(b) > 0);
    await a.close();
    await b.close();
    const end = await run.done;
    const plain = plainRun(args);
    assert.equal(run.out, plain.out);
    assert.equal(comparable(run.err), comparable(plain.err));
    assert.equal(end.code, plain.code);
  },
  // Foreign hosts and origins, a huge message, a flood, junk, too many
  // connections and a tab that never reads: each is refused or cut off,
  // and the run gives what a run without the page gives, in its time.
  async hostile() {
    const args = [shipped, '--lines', '6'];
    const run = await startSim([...args, '--web', '0']);
    const port = run.port;
    const stalled = await rawSocket(port, { read: false });
    const foreignHost = await rawRequest(port, `GET / HTTP/1.1\r\nHost: evil.example:${port}\r\n\r\n`);
    assert.match(foreignHost, /^HTTP\/1\.1 403/);
    const rebound = await rawRequest(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port + 1}\r\n\r\n`);
    assert.match(rebound, /^HTTP\/1\.1 403/);
    assert.match(await rawRequest(port, upgrade(port, 'http://evil.example')), /^HTTP\/1\.1 403/);
    assert.match(await rawRequest(port, upgrade(port, null)), /^HTTP\/1\.1 403/);
    assert.match(await rawRequest(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nX-Long: ${'a'.repeat(20000)}\r\n\r\n`),
      /^$|^HTTP\/1\.1 4/);
    assert.match(await rawRequest(port, `POST / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nContent-Length: 5\r\n\r\nhello`),
      /^$|^HTTP\/1\.1 4/);

    const huge = await rawSocket(port);
    huge.sock.write(frame('type ' + 'x'.repeat(1 << 20)));
    assert.ok(await until(() => huge.closed || huge.closeCode), 'a huge message cuts the page off');

    const flood = await rawSocket(port);
    for (let i = 0; i < 3000; i++) flood.sock.write(frame('speed realtime'));
    assert.ok(await until(() => flood.closeCode === 1008 || flood.closed), 'a flood cuts the page off');

    for (const junk of ['press S3', 'type ', 'reset now', '\u0000']) {
      const c = await rawSocket(port);
      c.sock.write(frame(junk));
      assert.ok(await until(() => c.closeCode === 1008 || c.closed), `junk ${JSON.stringify(junk)} cuts the page off`);
    }
    const binary = await rawSocket(port);
    binary.sock.write(frame('pause', 2));
    assert.ok(await until(() => binary.closed || binary.closeCode), 'a binary message cuts the page off');

    // Past the connection limit the server closes at once; once they go,
    // a page loads again.
    const many = [];
    let cutOff = 0;
    for (let i = 0; i < 40; i++) {
      const sock = net.connect(port, '127.0.0.1');
      sock.on('close', () => { cutOff++; });
      sock.on('error', () => {});
      many.push(sock);
    }
    assert.ok(await until(() => cutOff >= 40 - 16), `${cutOff} of 40 connections cut off`);
    for (const sock of many) sock.destroy();
    await new Promise((r) => setTimeout(r, 100));
    assert.match(await rawRequest(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nConnection: close\r\n\r\n`),
      /^HTTP\/1\.1 200/);

    const end = await run.done;
    const plain = plainRun(args);
    assert.equal(run.out, plain.out);
    assert.equal(comparable(run.err), comparable(plain.err));
    assert.equal(end.code, plain.code);
    assert.ok(!stalled.closed, 'the page that does not read is kept, not waited for');
    assert.match(run.err, /the page's server refused \d+ requests or messages/);
  },

  // Beside gdb: the page shows the board paused while gdb holds the core,
  // running while it continues, paused again at gdb's interrupt, and
  // running once gdb detaches.
  async gdb(context) {
    const run = await startSim([testImage('echo'), '--gdb', '0', '--web', '0']);
    await until(() => /waiting for gdb on 127\.0\.0\.1:(\d+)/.test(run.err));
    const gdbPort = Number(/waiting for gdb on 127\.0\.0\.1:(\d+)/.exec(run.err)[1]);
    const page = await openPage(context, run.port);
    const gdb = net.connect(gdbPort, '127.0.0.1');
    let replies = '';
    gdb.on('data', (d) => { replies += d.toString('latin1'); gdb.write('+'); });
    const state = () => page.evaluate(() => document.body.dataset.state);
    gdb.write(gdbPacket('?'));
    await page.waitForFunction(() => document.body.dataset.state === 'debugger', null, { timeout: 5000 });
    assert.equal(await page.$eval('#run', (e) => e.disabled), true);
    gdb.write(gdbPacket('c'));
    await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 5000 });
    // Typing reaches the board while gdb lets it run.
    await page.click('#terminal');
    await page.keyboard.type('ok');
    await page.waitForFunction(() => document.querySelector('#terminal .xterm-rows').textContent.includes('OK'),
      null, { timeout: 5000 });
    gdb.write('\x03');
    await page.waitForFunction(() => document.body.dataset.state === 'debugger', null, { timeout: 5000 });
    assert.equal(await state(), 'debugger');
    assert.match(replies, /\$S02|\$T02/);
    // Detached, the board runs on free, and the page follows it again.
    gdb.write(gdbPacket('D'));
    await page.waitForFunction(() => document.body.dataset.state === 'running', null, { timeout: 5000 });
    assert.equal(await page.$eval('#run', (e) => e.disabled), false);
    run.child.kill('SIGINT');
    await run.done;
    assert.match(run.err, /gdb detached; the board runs on/);
  },
};

(async () => {
  const name = process.argv[2];
  if (!cases[name]) throw new Error('no such case: ' + name);
  fs.mkdirSync(OUT, { recursive: true });
  const context = await browser();
  try {
    await cases[name](context);
  } finally {
    await context.close_all();
  }
  console.log(`${name}: passed`);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});

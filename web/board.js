// The board's page: draws what the simulator tells it over the WebSocket
// and sends it short text commands (see sim/web/page_protocol.h).
'use strict';

const SERIAL_OUT = 0, SERIAL_IN = 1, LED = 2, BUTTON = 3;
const ROWS = ['LED1', 'LED2 red', 'LED2 green', 'LED2 blue', 'S1', 'S2', 'TX', 'RX'];
const ROW_COLOURS = ['#ff4030', '#ff4030', '#30e050', '#5080ff', '#ddd', '#ddd', '#fc6', '#6cf'];
const KEEP_EVENTS = 20000;
const KEEP_LINES = 500;
const WINDOW_SECONDS = 2;
const MAX_TYPED = 1024;

const $ = (id) => document.getElementById(id);
const term = new Terminal({ rows: 14, cols: 80, convertEol: false, scrollback: 2000 });
term.open($('terminal'));

let ws = null;
let view = null;
let events = [];        // [kind, seconds, index, value], oldest first
let line = null;        // the serial line being received: {t, text}
const encoder = new TextEncoder();

function send(text) {
  if (ws && ws.readyState === WebSocket.OPEN) ws.send(text);
}

// Keys typed into the terminal go to the board's receive pin; a paste is
// split into messages the simulator takes.
term.onData((data) => {
  let bytes = encoder.encode(data);
  while (bytes.length > 0) {
    let n = Math.min(bytes.length, MAX_TYPED);
    // Split between characters, not inside one.
    while (n < bytes.length && (bytes[n] & 0xc0) === 0x80) n--;
    send('type ' + new TextDecoder().decode(bytes.subarray(0, n)));
    bytes = bytes.subarray(n);
  }
});

function lineItem(t, text) {
  const li = document.createElement('li');
  li.textContent = `[${t.toFixed(6).padStart(12)} s] ${text}`;
  return li;
}

function serialLine(t, byte) {
  if (line === null) line = { t, text: '' };
  if (byte === 10) {
    const list = $('lines');
    const atEnd = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
    list.appendChild(lineItem(line.t, line.text));
    while (list.childElementCount > KEEP_LINES) list.firstElementChild.remove();
    if (atEnd) list.scrollTop = list.scrollHeight;
    line = null;
  } else if (byte !== 13) {
    line.text += byte >= 32 && byte < 127 ? String.fromCharCode(byte) : `\\x${byte.toString(16).padStart(2, '0')}`;
    if (line.text.length > 400) line.text = line.text.slice(0, 400);
  }
}

function addEvents(list) {
  for (const e of list) {
    events.push(e);
    if (e[0] === SERIAL_OUT) serialLine(e[1], e[3]);
  }
  if (events.length > KEEP_EVENTS) events = events.slice(events.length - KEEP_EVENTS);
}

function showView(v) {
  view = v;
  $('seconds').textContent = v.seconds.toFixed(6);
  $('cycles').textContent = v.cycles.toLocaleString('en');
  const states = {
    running: 'running', paused: 'paused', stepping: 'running to the next change',
    debugger: 'paused (debugger)', ended: 'ended',
  };
  $('state').textContent = states[v.state] || v.state;
  document.body.dataset.state = v.state;
  $('ended').textContent = v.ended ? 'The run ended: ' + v.ended : '';
  const led1 = $('led1');
  led1.dataset.brightness = v.brightness[0];
  for (const c of led1.querySelectorAll('.light, .halo')) c.style.opacity = v.brightness[0];
  const led2 = $('led2');
  led2.dataset.brightness = v.brightness.slice(1).join(',');
  for (const c of led2.querySelectorAll('[data-led]')) c.style.opacity = v.brightness[Number(c.dataset.led)];
  for (const [i, id] of ['s1', 's2'].entries()) $(id).classList.toggle('down', !!v.pressed[i]);
  for (const r of document.querySelectorAll('input[name=speed]')) r.checked = r.value === v.speed;
  const gdb = v.state === 'debugger' || v.state === 'ended';
  for (const id of ['run', 'pause', 'step']) $(id).disabled = gdb;
}

function onMessage(m) {
  if (m.t === 'hello') {
    term.reset();
    term.write(new Uint8Array(m.serial));
    events = [];
    line = null;
    $('lines').replaceChildren();
    addEvents(m.ev);
    $('vcd').hidden = !m.downloads.vcd;
    $('trace').hidden = !m.downloads.trace;
  } else if (m.t === 'tick') {
    const out = m.ev.filter((e) => e[0] === SERIAL_OUT).map((e) => e[3]);
    if (out.length) term.write(new Uint8Array(out));
    addEvents(m.ev);
  }
  showView(m.view);
}

function connect() {
  ws = new WebSocket(`ws://${location.host}/ws`);
  ws.onopen = () => { $('link').textContent = 'connected'; };
  ws.onmessage = (msg) => { try { onMessage(JSON.parse(msg.data)); } catch (e) { console.error(e); } };
  ws.onclose = () => {
    $('link').textContent = 'disconnected: the simulator has stopped';
    ws = null;
  };
}

// The buttons: held while the pointer (mouse or touch) is down on them, or
// while key 1 or 2 is down with the board in focus.
const held = new Set();
function hold(name, down) {
  if (down === held.has(name)) return;
  if (down) held.add(name); else held.delete(name);
  if (name === 'reset') { if (down) send('reset'); return; }
  send((down ? 'press ' : 'release ') + name);
}
for (const id of ['s1', 's2', 'reset']) {
  const el = $(id);
  const name = el.dataset.name;
  el.addEventListener('pointerdown', (e) => { e.preventDefault(); el.setPointerCapture(e.pointerId); hold(name, true); });
  for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) el.addEventListener(ev, () => hold(name, false));
}
const KEYS = { '1': 'S1', '2': 'S2' };
$('board').addEventListener('keydown', (e) => { if (KEYS[e.key] && !e.repeat) hold(KEYS[e.key], true); });
$('board').addEventListener('keyup', (e) => { if (KEYS[e.key]) hold(KEYS[e.key], false); });
$('board').addEventListener('blur', () => { for (const n of ['S1', 'S2']) hold(n, false); });

$('run').onclick = () => send('run');
$('pause').onclick = () => send('pause');
$('step').onclick = () => send('step');
for (const r of document.querySelectorAll('input[name=speed]')) r.onchange = () => send('speed ' + r.value);

// The strip: each pin's level over the last seconds, the serial bytes as
// marks with their characters.
function drawStrip() {
  requestAnimationFrame(drawStrip);
  const canvas = $('strip');
  const w = canvas.clientWidth, h = canvas.clientHeight;
  if (canvas.width !== w) canvas.width = w;
  const g = canvas.getContext('2d');
  g.fillStyle = '#111';
  g.fillRect(0, 0, canvas.width, canvas.height);
  if (!view) return;
  const labelW = 80, rowH = h / ROWS.length;
  const end = view.seconds, start = end - WINDOW_SECONDS;
  const x = (t) => labelW + ((t - start) / WINDOW_SECONDS) * (canvas.width - labelW - 4);
  g.font = '11px monospace';
  const levels = new Array(6).fill(null); // level before the window, per row
  const marks = ROWS.map(() => []);
  for (const [kind, t, index, value] of events) {
    const row = kind === LED ? index : kind === BUTTON ? 4 + index : kind === SERIAL_OUT ? 6 : 7;
    if (kind === LED || kind === BUTTON) {
      if (t < start) levels[row] = value; else marks[row].push([t, value]);
    } else if (t >= start) {
      marks[row].push([t, value]);
    }
  }
  for (let r = 0; r < ROWS.length; r++) {
    const top = r * rowH, base = top + rowH - 4, high = top + 5;
    g.fillStyle = '#aaa';
    g.fillText(ROWS[r], 4, top + rowH / 2 + 4);
    g.strokeStyle = ROW_COLOURS[r];
    g.fillStyle = ROW_COLOURS[r];
    if (r < 6) {
      let level = levels[r] ?? (r < 4 ? view.lit[r] : view.pressed[r - 4]) ?? 0;
      if (levels[r] === null && marks[r].length) level = 1 - marks[r][0][1];
      g.beginPath();
      let px = labelW;
      g.moveTo(px, level ? high : base);
      for (const [t, v] of marks[r]) {
        px = x(t);
        g.lineTo(px, level ? high : base);
        level = v;
        g.lineTo(px, level ? high : base);
      }
      g.lineTo(canvas.width - 4, level ? high : base);
      g.stroke();
    } else {
      let lastX = -100;
      for (const [t, b] of marks[r]) {
        const px = x(t);
        g.fillRect(px, high, 1, base - high);
        if (px - lastX > 10) {
          g.fillText(b >= 32 && b < 127 ? String.fromCharCode(b) : b === 10 ? '↵' : '·', px + 2, base - 2);
          lastX = px;
        }
      }
    }
  }
}

connect();
requestAnimationFrame(drawStrip);

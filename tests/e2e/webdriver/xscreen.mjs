// What the X server shows, read over the X protocol, and input as a user's own: the window's own
// screenshot holds only the page, while a drop-down's open list is a window of the toolkit's
// own above it, opened only by a real press. The server must listen on the loopback (newWindow's
// `xTcp`, in a network namespace of the test's own).
//
//   const image = await screenImage(":5", { x, y, width, height });  // { width, height, rgba }
//   await xInput(":5", [["motion", x, y], ["buttonPress", 1], ["buttonRelease", 1]]);
import assert from "node:assert/strict";
import { connect } from "node:net";
import { hangBound } from "../../support/timing.mjs";

// The bytes the server sends, handed out as they are asked for.
function reader(socket) {
  let buffered = Buffer.alloc(0);
  let waiting = null;
  let failed = null;
  const settle = () => {
    if (!waiting) return;
    if (failed) { waiting.reject(failed); waiting = null; return; }
    if (buffered.length < waiting.count) return;
    const bytes = buffered.subarray(0, waiting.count);
    buffered = buffered.subarray(waiting.count);
    const { resolve } = waiting;
    waiting = null;
    resolve(bytes);
  };
  socket.on("data", (data) => { buffered = Buffer.concat([buffered, data]); settle(); });
  socket.on("error", (error) => { failed = error; settle(); });
  socket.on("close", () => { failed ??= new Error("the X server closed the connection"); settle(); });
  return (count) => new Promise((resolve, reject) => { waiting = { count, resolve, reject }; settle(); });
}

// A connection to the display's X server: its root window and screen, a reader of its answers.
async function open(display) {
  const number = /^:(\d+)/.exec(display)?.[1];
  assert.ok(number, `a local display: ${display}`);
  // Over the loopback (newWindow's `xTcp`): in the test's network namespace that is its own
  // server's, while the socket file of the display's number may be another namespace's.
  const socket = connect({ host: "127.0.0.1", port: 6000 + Number(number) });
  const timer = setTimeout(() => socket.destroy(new Error("the X server did not answer")), hangBound());
  const read = reader(socket);
  const close = () => { clearTimeout(timer); socket.destroy(); };
  try {
    // Set-up, little-endian, protocol 11.0, no authorisation (the tests' Xvfb asks for none).
    const setup = Buffer.alloc(12);
    setup.write("l", 0);
    setup.writeUInt16LE(11, 2);
    socket.write(setup);
    const head = await read(8);
    const body = await read(head.readUInt16LE(6) * 4);
    assert.equal(head[0], 1, `the X server refused the connection: ${body.toString("latin1", 0, head[1])}`);
    const vendorLength = body.readUInt16LE(16);
    const formats = body[21];
    const formatAt = 32 + Math.ceil(vendorLength / 4) * 4;
    const screenAt = formatAt + formats * 8;
    const rootDepth = body[screenAt + 38];
    let bitsPerPixel = 0;
    for (let i = 0; i < formats; i += 1) {
      if (body[formatAt + i * 8] === rootDepth) bitsPerPixel = body[formatAt + i * 8 + 1];
    }
    return { socket, read, close, root: body.readUInt32LE(screenAt), width: body.readUInt16LE(screenAt + 20),
             height: body.readUInt16LE(screenAt + 22), depth: rootDepth, bitsPerPixel };
  } catch (error) {
    close();
    throw error;
  }
}

// The screen's pixels in `region` (the whole screen without one), as 8-bit RGBA.
export async function screenImage(display, region = null) {
  const x11 = await open(display);
  try {
    assert.equal(x11.depth, 24, "a screen of 24-bit colour");
    assert.equal(x11.bitsPerPixel, 32, "four bytes a pixel");
    const { x = 0, y = 0, width = x11.width, height = x11.height } = region ?? {};
    // GetImage of the root window, ZPixmap: what is on the screen, every window in it included.
    const request = Buffer.alloc(20);
    request[0] = 73;
    request[1] = 2;
    request.writeUInt16LE(5, 2);
    request.writeUInt32LE(x11.root, 4);
    request.writeInt16LE(Math.round(x), 8);
    request.writeInt16LE(Math.round(y), 10);
    request.writeUInt16LE(Math.round(width), 12);
    request.writeUInt16LE(Math.round(height), 14);
    request.writeUInt32LE(0xffffffff, 16);
    x11.socket.write(request);
    let reply = await x11.read(32);
    while (reply[0] > 1) reply = await x11.read(32);  // an event sent to every client
    assert.equal(reply[0], 1, `GetImage failed with error ${reply[1]} (the region ${JSON.stringify({ x, y, width, height })} ` +
                              `must lie in the ${x11.width}x${x11.height} screen)`);
    const data = await x11.read(reply.readUInt32LE(4) * 4);
    const w = Math.round(width), h = Math.round(height);
    const rgba = new Uint8Array(w * h * 4);
    // Little-endian pixels: blue, green, red, unused.
    for (let i = 0; i < w * h; i += 1) {
      rgba[i * 4] = data[i * 4 + 2];
      rgba[i * 4 + 1] = data[i * 4 + 1];
      rgba[i * 4 + 2] = data[i * 4];
      rgba[i * 4 + 3] = 255;
    }
    return { width: w, height: h, rgba };
  } finally {
    x11.close();
  }
}

const EVENT = { keyPress: 2, keyRelease: 3, buttonPress: 4, buttonRelease: 5, motion: 6 };
// Escape's key code in the server's default keyboard map.
export const ESCAPE_KEY = 9;

// Input as a user's own, through the XTEST extension: the toolkit sees real pointer and key
// events (the driver's reach only the page). Each of `events` is ["motion", x, y] (on the
// screen), ["buttonPress" | "buttonRelease", button] or ["keyPress" | "keyRelease", key code].
// Answers once the server has taken them all.
export async function xInput(display, events) {
  const x11 = await open(display);
  try {
    const name = Buffer.from("XTEST");
    const query = Buffer.alloc(8 + Math.ceil(name.length / 4) * 4);
    query[0] = 98;
    query.writeUInt16LE(query.length / 4, 2);
    query.writeUInt16LE(name.length, 4);
    name.copy(query, 8);
    x11.socket.write(query);
    const found = await x11.read(32);
    assert.ok(found[0] === 1 && found[8] === 1, "the X server has the XTEST extension");
    const opcode = found[9];
    for (const [kind, a = 0, b = 0] of events) {
      assert.ok(kind in EVENT, `an input event: ${kind}`);
      const fake = Buffer.alloc(36);
      fake[0] = opcode;
      fake[1] = 2;  // FakeInput
      fake.writeUInt16LE(9, 2);
      fake[4] = EVENT[kind];
      fake[5] = kind === "motion" ? 0 : a;  // motion: absolute, on the root window
      fake.writeUInt32LE(x11.root, 12);
      if (kind === "motion") {
        fake.writeInt16LE(Math.round(a), 24);
        fake.writeInt16LE(Math.round(b), 26);
      }
      x11.socket.write(fake);
    }
    // GetInputFocus: its answer comes after every request before it was carried out.
    const sync = Buffer.alloc(4);
    sync[0] = 43;
    sync.writeUInt16LE(1, 2);
    x11.socket.write(sync);
    // Events the server sends every client (a keyboard map change) may come first.
    let answer = await x11.read(32);
    while (answer[0] > 1) answer = await x11.read(32);
    assert.equal(answer[0], 1, `the X server answered the input with error ${answer[1]}`);
  } finally {
    x11.close();
  }
}

// The screen's top-level windows, bottom to top: { id, x, y, width, height, mapped, popup } where
// `popup` marks a window the window manager does not frame (a menu, a drop-down's list).
export async function xTopWindows(display) {
  const x11 = await open(display);
  // One request's answer: its 32 bytes and what follows; null for an error (a window gone).
  const answer = async () => {
    for (;;) {
      const head = await x11.read(32);
      if (head[0] > 1) continue;  // an event sent to every client
      if (head[0] === 0) return null;
      const rest = await x11.read(head.readUInt32LE(4) * 4);
      return Buffer.concat([head, rest]);
    }
  };
  const ask = (opcode, window) => {
    const request = Buffer.alloc(8);
    request[0] = opcode;
    request.writeUInt16LE(2, 2);
    request.writeUInt32LE(window, 4);
    x11.socket.write(request);
    return answer();
  };
  try {
    const tree = await ask(15, x11.root);  // QueryTree
    assert.ok(tree, "the root window's tree");
    const windows = [];
    for (let i = 0; i < tree.readUInt16LE(16); i += 1) {
      const id = tree.readUInt32LE(32 + i * 4);
      const attributes = await ask(3, id);  // GetWindowAttributes
      const geometry = await ask(14, id);   // GetGeometry
      if (!attributes || !geometry) continue;
      windows.push({ id, x: geometry.readInt16LE(12), y: geometry.readInt16LE(14), width: geometry.readUInt16LE(16),
                     height: geometry.readUInt16LE(18), mapped: attributes[26] === 2, popup: attributes[27] === 1 });
    }
    return windows;
  } finally {
    x11.close();
  }
}

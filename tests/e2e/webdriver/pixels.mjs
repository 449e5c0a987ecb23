// The pixels of a window screenshot, and how sharp a region of them is.
//
//   const image = decodePng(png);            // { width, height, rgba }
//   sharpness(image, { x, y, width, height }) // edge energy over variance of the luminance
import assert from "node:assert/strict";
import { inflateSync } from "node:zlib";

// A PNG of 8-bit RGB or RGBA, not interlaced: what the engine's screenshots are.
export function decodePng(png) {
  assert.equal(png.subarray(1, 4).toString(), "PNG", "a PNG");
  let width = 0, height = 0, channels = 0;
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.subarray(at + 4, at + 8).toString();
    const body = png.subarray(at + 8, at + 8 + length);
    if (type === "IHDR") {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      const [depth, colour, , , interlace] = body.subarray(8, 13);
      assert.equal(depth, 8, "8 bits a sample");
      assert.equal(interlace, 0, "not interlaced");
      channels = { 2: 3, 6: 4 }[colour];
      assert.ok(channels, `colour type ${colour} is RGB or RGBA`);
    }
    if (type === "IDAT") data.push(body);
    if (type === "IEND") break;
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const rgba = new Uint8Array(width * height * 4);
  let previous = new Uint8Array(stride);
  for (let y = 0; y < height; y += 1) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    const row = new Uint8Array(stride);
    for (let i = 0; i < stride; i += 1) {
      const left = i >= channels ? row[i - channels] : 0;
      const up = previous[i];
      const corner = i >= channels ? previous[i - channels] : 0;
      let predicted = 0;
      if (filter === 1) predicted = left;
      else if (filter === 2) predicted = up;
      else if (filter === 3) predicted = (left + up) >> 1;
      else if (filter === 4) {
        const p = left + up - corner;
        const [pa, pb, pc] = [Math.abs(p - left), Math.abs(p - up), Math.abs(p - corner)];
        predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : corner;
      } else assert.equal(filter, 0, `filter type ${filter}`);
      row[i] = (line[i] + predicted) & 0xff;
    }
    for (let x = 0; x < width; x += 1) {
      for (let c = 0; c < 4; c += 1) rgba[(y * width + x) * 4 + c] = c < channels ? row[x * channels + c] : 255;
    }
    previous = row;
  }
  return { width, height, rgba };
}

// How much of a region's contrast sits in the step from a pixel to its neighbours: the mean
// squared luminance step to the right and below, over the luminance's variance. A dimming
// layer over the region scales both alike and leaves it; a blur takes the steps away first.
export function sharpness({ width, height, rgba }, region) {
  const x0 = Math.max(0, Math.floor(region.x)), y0 = Math.max(0, Math.floor(region.y));
  const x1 = Math.min(width, Math.floor(region.x + region.width));
  const y1 = Math.min(height, Math.floor(region.y + region.height));
  assert.ok(x1 - x0 > 2 && y1 - y0 > 2, `the region ${JSON.stringify(region)} lies in the ${width}x${height} image`);
  const luma = (x, y) => {
    const i = (y * width + x) * 4;
    return 0.2126 * rgba[i] + 0.7152 * rgba[i + 1] + 0.0722 * rgba[i + 2];
  };
  let sum = 0, squares = 0, steps = 0, count = 0, stepCount = 0;
  for (let y = y0; y < y1; y += 1) {
    for (let x = x0; x < x1; x += 1) {
      const v = luma(x, y);
      sum += v;
      squares += v * v;
      count += 1;
      if (x + 1 < x1) { steps += (luma(x + 1, y) - v) ** 2; stepCount += 1; }
      if (y + 1 < y1) { steps += (luma(x, y + 1) - v) ** 2; stepCount += 1; }
    }
  }
  const mean = sum / count;
  const variance = squares / count - mean * mean;
  assert.ok(variance > 1, `the region ${JSON.stringify(region)} is not of one colour`);
  return steps / stepCount / variance;
}

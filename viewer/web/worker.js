// The viewer's reader worker: downloads a scene with a streaming fetch and
// reads it in the WebAssembly module off the page's thread. The reader has
// no parse thread: every chunk fed to it decodes what its bytes allow, and
// between chunks the worker posts frames of the scene so far (every chunk
// until faces show, then at most as often as taking a frame costs time;
// a scene the reader decodes only at its end is previewed by reading the
// bytes so far again).
// After the last byte the final frame follows, whose level the quality
// slider then sets.
importScripts('quillframe.js');  // defines createQuillframe

// Slots of the module's object and texture tables (viewer_bindings.cpp).
const M = { faces: 0, baseFaces: 1, maxFaces: 2, complete: 3, positions: 4, positionCount: 5, triangles: 6,
  triangleCount: 7, normals: 8, normalCount: 9, texCoords: 10, texCoordCount: 11, vertexColors: 12,
  vertexColorCount: 13, faceColors: 14, faceColorCount: 15, texture: 16, scale: 17, rotation: 18,
  translation: 22, color: 25, emissive: 26, groupColors: 27, groupColorCount: 28, slots: 29 };
const T = { index: 0, width: 1, height: 2, components: 3, complete: 4, pixels: 5, pixelBytes: 6,
  bufferWidth: 7, bufferHeight: 8, stride: 9 };
// Previews wait at least this long after each other, and at least as long
// again as the last one took.
const kMinPreviewGapMs = 50;
// A scene the reader decodes as it arrives lists its objects within its
// first bytes. One that shows none by then is decoded only at its end (a
// group read one body after another, a .x wrapper): its previews read the
// bytes received so far with a reader of their own, as if they were all.
const kObjectsShownBy = 1 << 16;

let mod = null;
let scene = 0;         // the scene once read, kept for the slider
const sentTextures = new Map();  // texture index -> bytes of the version sent

function table(ptr, n) { return new Int32Array(mod.HEAPU8.buffer, ptr, n); }
function floatOf(bits) { return new Float32Array(new Int32Array([bits]).buffer)[0]; }
function copyOf(Kind, ptr, n) { return ptr && n ? new Kind(mod.HEAPU8.buffer, ptr, n).slice() : null; }

function describeMesh(s, i, transfer) {
  const t = table(mod._qfv_mesh(s, i), M.slots);
  const mesh = {
    name: mod.UTF8ToString(mod._qfv_mesh_name(s, i)),
    faces: t[M.faces], baseFaces: t[M.baseFaces], maxFaces: t[M.maxFaces], complete: !!t[M.complete],
    texture: t[M.texture], scale: floatOf(t[M.scale]),
    rotation: [0, 1, 2, 3].map(k => floatOf(t[M.rotation + k])),
    translation: [0, 1, 2].map(k => floatOf(t[M.translation + k])),
    positions: copyOf(Float32Array, t[M.positions], 3 * t[M.positionCount]),
    triangles: copyOf(Uint32Array, t[M.triangles], 3 * t[M.triangleCount]),
    normals: copyOf(Float32Array, t[M.normals], 3 * t[M.normalCount]),
    texCoords: copyOf(Float32Array, t[M.texCoords], 2 * t[M.texCoordCount]),
    vertexColors: copyOf(Uint8Array, t[M.vertexColors], 4 * t[M.vertexColorCount]),
    faceColors: copyOf(Uint8Array, t[M.faceColors], 4 * t[M.faceColorCount]),
    // Packed colours, -1 when the file gave none.
    color: t[M.color], emissive: t[M.emissive],
  };
  // Material groups colour their triangles unless the file gave face colours.
  if (!mesh.faceColors) mesh.faceColors = copyOf(Uint8Array, t[M.groupColors], 4 * t[M.groupColorCount]);
  for (const k of ['positions', 'triangles', 'normals', 'texCoords', 'vertexColors', 'faceColors'])
    if (mesh[k]) transfer.push(mesh[k].buffer);
  return mesh;
}

// RGBA rows, bottom row first (texture coordinate v = 0 is the picture's
// bottom), from the module's rows of `stride` bytes.
function rgbaOf(t) {
  const w = t[T.width], h = t[T.height], c = t[T.components], stride = t[T.stride];
  const src = new Uint8Array(mod.HEAPU8.buffer, t[T.pixels], t[T.pixelBytes]);
  const out = new Uint8Array(4 * w * h);
  for (let y = 0; y < h && y < t[T.bufferHeight]; ++y) {
    const row = src.subarray(y * stride, y * stride + w * c);
    let o = 4 * w * (h - 1 - y);
    for (let x = 0; x < w; ++x, o += 4) {
      const p = x * c;
      out[o] = row[p];
      out[o + 1] = c >= 3 ? row[p + 1] : row[p];
      out[o + 2] = c >= 3 ? row[p + 2] : row[p];
      out[o + 3] = c === 4 ? row[p + 3] : 255;
    }
  }
  return out;
}

// The textures whose pixels differ from what the page has.
function describeTextures(s, transfer) {
  const textures = [];
  for (let i = 0, n = mod._qfv_texture_count(s); i < n; ++i) {
    const t = table(mod._qfv_texture(s, i), 10);
    if (!t[T.pixels] || t[T.width] <= 0 || t[T.height] <= 0) continue;
    const rgba = rgbaOf(t);
    const key = t[T.complete] + ':' + checksum(rgba);
    if (sentTextures.get(t[T.index]) === key) continue;
    sentTextures.set(t[T.index], key);
    textures.push({ index: t[T.index], width: t[T.width], height: t[T.height], complete: !!t[T.complete], rgba });
    transfer.push(rgba.buffer);
  }
  return textures;
}

function checksum(bytes) {
  let h = 0;
  for (let i = 0; i < bytes.length; i += 61) h = (h * 31 + bytes[i]) | 0;
  return h;
}

function problemsOf(s) {
  const out = [];
  const status = mod.UTF8ToString(mod._qfv_status_text(s));
  if (status) out.push(status);
  for (let i = 0, n = mod._qfv_problem_count(s); i < n; ++i) out.push(mod.UTF8ToString(mod._qfv_problem(s, i)));
  return out;
}

function postFrame(s, info) {
  const transfer = [];
  const count = mod._qfv_frame(s);
  const meshes = [];
  for (let i = 0; i < count; ++i) meshes.push(describeMesh(s, i, transfer));
  const textures = count >= 0 ? describeTextures(s, transfer) : [];
  const problems = info.final ? problemsOf(s) : [];
  const complete = info.final && count >= 0 && !!mod._qfv_frame_complete(s);
  send({ type: 'frame', meshes, textures, problems, complete, ...info }, transfer);
}

// Feeds one chunk to the scene through a buffer of the module's that grows
// as chunks need.
let feedPtr = 0, feedCapacity = 0;
function feed(s, bytes) {
  if (bytes.length > feedCapacity) {
    if (feedPtr) mod._free(feedPtr);
    feedCapacity = Math.max(bytes.length, 2 * feedCapacity, 1 << 16);
    feedPtr = mod._malloc(feedCapacity);
  }
  mod.HEAPU8.set(bytes, feedPtr);
  return mod._qfv_feed(s, feedPtr, bytes.length);
}

// Bytes kept for previews of a scene decoded only at its end.
class Kept {
  constructor() { this.bytes = new Uint8Array(1 << 16); this.size = 0; }
  add(chunk) {
    if (this.size + chunk.length > this.bytes.length) {
      const grown = new Uint8Array(Math.max(2 * this.bytes.length, this.size + chunk.length));
      grown.set(this.bytes.subarray(0, this.size));
      this.bytes = grown;
    }
    this.bytes.set(chunk, this.size);
    this.size += chunk.length;
  }
  // A scene of its own over the bytes kept, read to their end.
  read() {
    const s = mod._qfv_open();
    if (feed(s, this.bytes.subarray(0, this.size))) mod._qfv_finish(s, 0);
    return s;
  }
}

async function load(url) {
  const started = performance.now();
  let response;
  try {
    response = await fetch(url);
    if (!response.ok) throw new Error(`${url}: HTTP ${response.status}`);
  } catch (e) {
    send({ type: 'failed', problems: [String(e.message || e)] });
    return;
  }
  const total = Number(response.headers.get('Content-Length')) || 0;
  if (scene) mod._qfv_free(scene);
  scene = 0;
  const s = mod._qfv_open();
  let size = 0;
  let readMs = 0;  // time spent decoding
  let nextPreview = 0;
  let firstFacesAt = -1;
  let kept = new Kept();  // null once the scene shows objects as it arrives
  const stream = response.body.getReader();
  for (;;) {
    let chunk;
    try {
      chunk = await stream.read();
    } catch (e) {
      send({ type: 'failed', problems: [`${url}: download failed: ${e.message || e}`] });
      break;
    }
    if (chunk.done) break;
    const t0 = performance.now();
    const fed = feed(s, chunk.value);
    readMs += performance.now() - t0;
    size += chunk.value.length;
    if (kept) kept.add(chunk.value);
    send({ type: 'progress', bytes: size, total });
    if (!fed || performance.now() < nextPreview) continue;
    const t1 = performance.now();
    if (kept && mod._qfv_frame(s) > 0) kept = null;
    const preview = kept && size >= kObjectsShownBy ? kept.read() : s;
    postFrame(preview, { bytes: size, total, final: false });
    if (preview !== s) mod._qfv_free(preview);
    const took = performance.now() - t1;
    if (self.QF_TRACE) console.log('preview', size, took);
    nextPreview = anyFaces ? performance.now() + Math.max(kMinPreviewGapMs, took) : 0;
    if (firstFacesAt < 0 && anyFaces) firstFacesAt = size;
  }
  kept = null;
  const t0 = performance.now();
  mod._qfv_finish(s, 1);
  readMs += performance.now() - t0;
  scene = s;
  postFrame(scene, { bytes: size, total: total || size, final: true, readMs, firstFacesAt,
    loadMs: performance.now() - started });
}

let anyFaces = false;  // a frame with faces has been posted
function send(m, transfer) {
  if (m.type === 'frame' && m.meshes.some(x => x.faces > 0)) anyFaces = true;
  self.postMessage(m, transfer || []);
}

onmessage = async (e) => {
  const m = e.data;
  if (!mod) mod = await createQuillframe();
  if (m.type === 'load') await load(m.url);
  else if (m.type === 'quality' && scene) {
    const shown = mod._qfv_set_quality(scene, m.quality);
    postFrame(scene, { bytes: m.bytes, total: m.total, final: true, shown });
  }
};

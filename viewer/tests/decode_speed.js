// The module's decoding speed outside the page: node decode_speed.js SITE SCENE [PIECE [ROUNDS]]
// Feeds SCENE to the module of the built site (SITE/quillframe.js and .wasm)
// in pieces of PIECE bytes (default 10000, as a throttled download brings
// them), ROUNDS times (default 5), and prints each round's decoding time
// and faces per second as JSON; the first round includes the engine's
// compilation of the module's hot code.
'use strict';
const fs = require('fs');
const path = require('path');

const [site, scene, pieceArg, roundsArg] = process.argv.slice(2);
const piece = Number(pieceArg || 10000);
const rounds = Number(roundsArg || 5);
const kFacesSlot = 0;  // of the module's object table
const kMeshSlots = 29;

(async () => {
  const createQuillframe = require(path.resolve(site, 'quillframe.js'));
  const mod = await createQuillframe({ wasmBinary: fs.readFileSync(path.resolve(site, 'quillframe.wasm')) });
  const bytes = fs.readFileSync(scene);
  const ptr = mod._malloc(piece);
  for (let round = 0; round < rounds; ++round) {
    const s = mod._qfv_open();
    const t0 = performance.now();
    for (let at = 0; at < bytes.length; at += piece) {
      const part = bytes.subarray(at, Math.min(at + piece, bytes.length));
      mod.HEAPU8.set(part, ptr);
      mod._qfv_feed(s, ptr, part.length);
    }
    mod._qfv_finish(s, 1);
    const ms = performance.now() - t0;
    let faces = 0;
    for (let i = 0, n = mod._qfv_frame(s); i < n; ++i)
      faces += new Int32Array(mod.HEAPU8.buffer, mod._qfv_mesh(s, i), kMeshSlots)[kFacesSlot];
    console.log(JSON.stringify({ scene, round, ms: Math.round(ms), faces, facesPerSecond: Math.round(faces / ms * 1000) }));
    mod._qfv_free(s);
  }
  mod._free(ptr);
})();

// The viewer page: starts the reader worker on the scene named by ?scene=
// (else the site's first scene), shows each frame it posts with three.js
// and keeps the figures in the elements #bytes, #objects, #faces, #complete
// and #errors for people, tests and scripts.
import * as THREE from 'three';
import { OrbitControls } from 'three/examples/jsm/controls/OrbitControls.js';

const $ = (id) => document.getElementById(id);
const view = $('view');
const renderer = new THREE.WebGLRenderer({ antialias: true, preserveDrawingBuffer: true });
renderer.setPixelRatio(window.devicePixelRatio);
view.appendChild(renderer.domElement);
const scene3 = new THREE.Scene();
scene3.background = new THREE.Color(0x20242a);
const camera = new THREE.PerspectiveCamera(45, 1, 0.01, 1000);
camera.position.set(0, 0, 3);
const controls = new OrbitControls(camera, renderer.domElement);
scene3.add(new THREE.HemisphereLight(0xffffff, 0x404040, 1.2));
const sun = new THREE.DirectionalLight(0xffffff, 1.5);
sun.position.set(1, 2, 3);
scene3.add(sun);
const root = new THREE.Group();
scene3.add(root);

const objects = [];     // per object of the scene: its three.js mesh and faces shown
const textures = new Map();  // texture index -> THREE.DataTexture
let framed = false;     // the camera has been placed on the scene
let pending = null;     // the latest frame, shown on the next animation frame
let state = { bytes: 0, total: 0, complete: false };
let firstShownAt = -1;

function resize() {
  renderer.setSize(window.innerWidth, window.innerHeight);
  camera.aspect = window.innerWidth / Math.max(window.innerHeight, 1);
  camera.updateProjectionMatrix();
}
window.addEventListener('resize', resize);
resize();

function sceneUrl() {
  const named = new URLSearchParams(location.search).get('scene');
  if (named) return 'scenes/' + encodeURIComponent(named);
  return fetch('scenes/index.json').then(r => r.json()).then(list => 'scenes/' + encodeURIComponent(list[0]));
}

// A colour attribute (0..1) from packed colours, red in bits 0-7.
function colorsOf(packed) {
  const c = new Float32Array(packed.length / 4 * 3);
  for (let i = 0, j = 0; i < packed.length; i += 4, j += 3) {
    c[j] = packed[i] / 255; c[j + 1] = packed[i + 1] / 255; c[j + 2] = packed[i + 2] / 255;
  }
  return new THREE.BufferAttribute(c, 3);
}

// Per-triangle colours need corners of their own: the triangles are
// expanded so each corner carries its triangle's colour.
function expandFaceColors(m) {
  const n = m.triangles.length;
  const pick = (src, k) => {
    if (!src) return null;
    const out = new Float32Array(n * k);
    for (let i = 0; i < n; ++i) for (let j = 0; j < k; ++j) out[i * k + j] = src[m.triangles[i] * k + j];
    return out;
  };
  const colors = new Uint8Array(n * 4);
  for (let i = 0; i < n; ++i) colors.set(m.faceColors.subarray(4 * Math.floor(i / 3), 4 * Math.floor(i / 3) + 4), 4 * i);
  const triangles = new Uint32Array(n);
  for (let i = 0; i < n; ++i) triangles[i] = i;
  return { ...m, positions: pick(m.positions, 3), normals: pick(m.normals, 3), texCoords: pick(m.texCoords, 2),
    vertexColors: colors, triangles };
}

function geometryOf(m) {
  if (m.faceColors && m.triangles) m = expandFaceColors(m);
  const g = new THREE.BufferGeometry();
  g.setAttribute('position', new THREE.BufferAttribute(m.positions, 3));
  g.setIndex(new THREE.BufferAttribute(m.triangles, 1));
  if (m.normals && m.normals.length === m.positions.length) g.setAttribute('normal', new THREE.BufferAttribute(m.normals, 3));
  else g.computeVertexNormals();
  if (m.texCoords) g.setAttribute('uv', new THREE.BufferAttribute(m.texCoords, 2));
  if (m.vertexColors) g.setAttribute('color', colorsOf(m.vertexColors));
  g.computeBoundingSphere();
  return g;
}

// A packed colour (red in bits 0-7) as three.js takes it, or the fallback for -1.
function colorOf(packed, fallback) {
  if (packed === undefined || packed < 0) return new THREE.Color(fallback);
  return new THREE.Color((packed & 0xff) / 255, ((packed >> 8) & 0xff) / 255, ((packed >> 16) & 0xff) / 255);
}

// The object's material: its overall material's colours, under per-vertex
// or per-face colours (which then set the colour alone) and its texture.
function materialOf(m) {
  const map = m.texture >= 0 && m.texCoords ? textures.get(m.texture) || null : null;
  const perCorner = !!(m.vertexColors || m.faceColors);
  return new THREE.MeshStandardMaterial({ color: perCorner ? 0xffffff : colorOf(m.color, 0xffffff), roughness: 0.8,
    metalness: 0, map, emissive: colorOf(m.emissive, 0x000000), vertexColors: perCorner, side: THREE.DoubleSide });
}

function updateTextures(list) {
  for (const t of list) {
    let tex = textures.get(t.index);
    if (tex && tex.image.width === t.width && tex.image.height === t.height) {
      tex.image.data.set(t.rgba);
    } else {
      tex = new THREE.DataTexture(t.rgba, t.width, t.height, THREE.RGBAFormat);
      tex.colorSpace = THREE.SRGBColorSpace;
      tex.wrapS = tex.wrapT = THREE.RepeatWrapping;
      tex.magFilter = THREE.LinearFilter;
      tex.minFilter = THREE.LinearFilter;
      textures.set(t.index, tex);
      for (const o of objects) if (o && o.texture === t.index) { o.mesh.material.dispose(); o.mesh.material = null; }
    }
    tex.needsUpdate = true;
  }
}

// Uploads what changed since the last frame: an object whose faces changed
// gets new buffers; the others stay as they are.
function showFrame(f) {
  let faces = 0;
  f.meshes.forEach((m, i) => {
    let o = objects[i];
    faces += m.positions && m.triangles ? m.triangles.length / 3 : 0;
    if (!m.positions || !m.triangles) return;
    const changed = !o || o.faces !== m.triangles.length / 3 || o.vertices !== m.positions.length / 3;
    if (!o) {
      o = objects[i] = { mesh: new THREE.Mesh(new THREE.BufferGeometry(), null), texture: m.texture };
      root.add(o.mesh);
    }
    if (changed) {
      o.mesh.geometry.dispose();
      o.mesh.geometry = geometryOf(m);
      o.faces = m.triangles.length / 3;
      o.vertices = m.positions.length / 3;
    }
    // A material whose colours or colour source changed is made again.
    const key = [m.color, m.emissive, !!m.vertexColors, !!m.faceColors].join(':');
    if (o.mesh.material && o.materialKey !== key) { o.mesh.material.dispose(); o.mesh.material = null; }
    if (!o.mesh.material) { o.mesh.material = materialOf(m); o.materialKey = key; }
    o.mesh.scale.setScalar(m.scale || 1);
    o.mesh.quaternion.set(m.rotation[0], m.rotation[1], m.rotation[2], m.rotation[3]);
    o.mesh.position.set(m.translation[0], m.translation[1], m.translation[2]);
  });
  for (let i = f.meshes.length; i < objects.length; ++i) if (objects[i]) objects[i].mesh.visible = false;
  if (!framed && faces > 0) frameCamera();
  // Bytes received when faces first showed, for measurements.
  if (faces > 0 && firstShownAt < 0) firstShownAt = state.bytes;
  $('objects').textContent = String(f.meshes.filter(m => m.triangles).length);
  $('faces').textContent = String(faces);
  if (f.final) {
    $('complete').textContent = f.complete ? 'yes' : 'no';
    $('errors').textContent = f.problems.join('\n');
    $('quality').disabled = !f.complete;
    if (f.readMs !== undefined) {
      window.quillframeStats = { readMs: f.readMs, firstFacesAt: f.firstFacesAt, firstShownAt, loadMs: f.loadMs, bytes: f.bytes,
        faces, fullFaces: f.meshes.reduce((a, m) => a + m.maxFaces, 0) };
    }
  }
}

function frameCamera() {
  const box = new THREE.Box3().setFromObject(root);
  if (box.isEmpty()) return;
  const centre = box.getCenter(new THREE.Vector3());
  const radius = box.getSize(new THREE.Vector3()).length() / 2 || 1;
  controls.target.copy(centre);
  camera.near = radius / 100;
  camera.far = radius * 100;
  camera.position.copy(centre).add(new THREE.Vector3(0, radius * 0.3, radius * 2.4));
  camera.updateProjectionMatrix();
  framed = true;
}

function showBytes(bytes, total) {
  state.bytes = bytes;
  $('bytes').textContent = String(bytes);
  $('total').textContent = total ? String(total) : '?';
}

const worker = new Worker('worker.js');
worker.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'progress') showBytes(m.bytes, m.total);
  else if (m.type === 'frame') {
    // Textures go up at once: a later frame only carries those that changed again.
    updateTextures(m.textures);
    showBytes(m.bytes, m.total);
    state.total = m.total;
    pending = m;
  }
  else if (m.type === 'failed') { $('errors').textContent = m.problems.join('\n'); $('complete').textContent = 'no'; }
};
worker.onerror = (e) => { $('errors').textContent = 'viewer: ' + (e.message || 'worker failed'); };
$('quality').addEventListener('input', (e) => {
  worker.postMessage({ type: 'quality', quality: Number(e.target.value), bytes: state.bytes, total: state.total });
});
Promise.resolve(sceneUrl()).then(url => worker.postMessage({ type: 'load', url }))
  .catch(e => { $('errors').textContent = 'viewer: no scene: ' + e; });

// The scene is drawn again only when something changed: a new frame, the
// camera or the window. Drawing a million faces on every animation frame
// would take the processor from the worker's decoding.
let dirty = true;
controls.addEventListener('change', () => { dirty = true; });
window.addEventListener('resize', () => { dirty = true; });
function animate() {
  requestAnimationFrame(animate);
  if (pending) { showFrame(pending); pending = null; dirty = true; }
  controls.update();
  if (!dirty) return;
  dirty = false;
  renderer.render(scene3, camera);
}
animate();

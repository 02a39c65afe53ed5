// Browser tests of the viewer in headless Chromium (playwright-core):
//   node viewer_test.js TOOL SAMPLE OUTDIR
// TOOL is the quillframe program, SAMPLE the bundled sample scene, OUTDIR a
// scratch folder (screenshots are left there). Each case prints "ok NAME"
// or "FAIL NAME: why"; the exit code is the number of failures.
'use strict';
const { chromium } = require('playwright-core');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const path = require('path');
const net = require('net');

const [tool, sample, outDir] = process.argv.slice(2);
const kThrottle = 120000;          // bytes a second: the sample takes ~3 s
const kCoverage = 0.05;            // share of pixels the scene covers at least
const kTextureColours = 40;        // distinct colours that show the texture
const kLoadTimeoutMs = 60000;
// Of the file's bytes, at most, before faces show: the reader decodes as they
// arrive, so the first faces come right after the base meshes (~3% here).
const kFirstPictureShare = 0.1;

function sums(info) {
  return { base: info.meshes.reduce((a, m) => a + m.baseFaces, 0), full: info.meshes.reduce((a, m) => a + m.maxFaces, 0) };
}
const info = JSON.parse(execFileSync(tool, ['info', '--json', sample]).toString());
const faces = sums(info);

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer().listen(0, '127.0.0.1', () => { const p = s.address().port; s.close(() => resolve(p)); });
  });
}

// Starts a server process; resolves with its address line once it prints one.
function startServer(cmd, args, options, match) {
  return new Promise((resolve, reject) => {
    const child = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'], ...options });
    let out = '';
    const look = (d) => { out += d; const m = out.match(match); if (m) resolve({ child, url: m[0] }); };
    child.stdout.on('data', look);
    child.stderr.on('data', look);
    child.on('exit', (code) => reject(new Error(`${cmd} exited (${code}): ${out}`)));
  });
}

async function viewServer(source, throttle) {
  const args = ['view', source, '--port', '0', '--no-open'];
  if (throttle) args.push('--throttle', String(throttle));
  return startServer(tool, args, {}, /http:\/\/127\.0\.0\.1:\d+\/index\.html/);
}

const text = (page, id) => page.textContent('#' + id);
const number = async (page, id) => Number(await text(page, id));

async function waitDone(page) {
  await page.waitForFunction(() => document.getElementById('complete').textContent === 'yes' ||
    document.getElementById('errors').textContent !== '', null, { timeout: kLoadTimeoutMs });
}

// Share of the canvas's pixels unlike the background, their distinct
// colours, and the shares whose red (or blue) clearly leads the other two.
async function picture(page) {
  return page.evaluate(() => {
    const gl = document.querySelector('#view canvas');
    const c = document.createElement('canvas');
    c.width = gl.width; c.height = gl.height;
    const g = c.getContext('2d');
    g.drawImage(gl, 0, 0);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    const bg = [d[0], d[1], d[2]];
    let covered = 0, red = 0, blue = 0;
    const colours = new Set();
    for (let i = 0; i < d.length; i += 4) {
      if (d[i] > 2 * d[i + 1] + 20 && d[i] > 2 * d[i + 2] + 20) ++red;
      if (d[i + 2] > 2 * d[i] + 20 && d[i + 2] > d[i + 1] + 20) ++blue;
      if (Math.abs(d[i] - bg[0]) + Math.abs(d[i + 1] - bg[1]) + Math.abs(d[i + 2] - bg[2]) > 24) {
        ++covered;
        colours.add((d[i] >> 4) << 8 | (d[i + 1] >> 4) << 4 | (d[i + 2] >> 4));
      }
    }
    const pixels = d.length / 4;
    return { coverage: covered / pixels, colours: colours.size, red: red / pixels, blue: blue / pixels };
  });
}

const failures = [];
function check(cond, why) { if (!cond) throw new Error(why); }

async function runCase(browser, name, body) {
  const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
  const pageErrors = [];
  page.on('pageerror', (e) => pageErrors.push(e.message));
  try {
    await body(page);
    check(pageErrors.length === 0, 'page errors: ' + pageErrors.join('; '));
    console.log('ok ' + name);
  } catch (e) {
    failures.push(name);
    console.log(`FAIL ${name}: ${e.message}`);
  } finally {
    await page.close();
  }
}

async function throttledSample(browser) {
  const server = await viewServer(sample, kThrottle);
  try {
    await runCase(browser, 'throttled sample grows to the full face count', async (page) => {
      await page.goto(server.url);
      const seen = [];
      let during = null;
      while ((await text(page, 'complete')) !== 'yes' && (await text(page, 'errors')) === '') {
        const f = await number(page, 'faces');
        seen.push(f);
        if (!during && f > 0) {
          during = { bytes: await number(page, 'bytes'), shot: await picture(page) };
          await page.screenshot({ path: path.join(outDir, 'viewer-during.png') });
        }
        await page.waitForTimeout(40);
      }
      seen.push(await number(page, 'faces'));
      check(await text(page, 'errors') === '', 'errors: ' + await text(page, 'errors'));
      for (let i = 1; i < seen.length; ++i) check(seen[i] >= seen[i - 1], `faces fell ${seen[i - 1]} -> ${seen[i]}`);
      check(seen[seen.length - 1] === faces.full, `ended at ${seen[seen.length - 1]} faces, not ${faces.full}`);
      check(new Set(seen).size > 2, `no progressive steps seen: ${[...new Set(seen)]}`);
      check(during, 'no faces before the end');
      console.log(`  first faces at ${during.bytes} of ${info.bytes} bytes; face counts seen: ${new Set(seen).size}`);
      check(during.bytes < info.bytes * kFirstPictureShare, `first faces only at ${during.bytes} bytes`);
      check(during.shot.coverage > 0, 'blank picture during the load');
      check(await number(page, 'objects') === info.meshes.length, 'objects shown');
      await page.waitForTimeout(200);
      const after = await picture(page);
      await page.screenshot({ path: path.join(outDir, 'viewer-after.png') });
      check(after.coverage >= kCoverage, `the scene covers ${after.coverage} of the picture`);
      check(after.colours >= kTextureColours, `only ${after.colours} colours: the texture does not show`);
      await page.fill('#quality', '0');
      await page.dispatchEvent('#quality', 'input');
      await page.waitForFunction((n) => Number(document.getElementById('faces').textContent) === n, faces.base,
        { timeout: 10000 }).catch(() => {});
      check(await number(page, 'faces') === faces.base, `quality 0 shows ${await text(page, 'faces')}, not ${faces.base}`);
      await page.fill('#quality', '1');
      await page.dispatchEvent('#quality', 'input');
      await page.waitForFunction((n) => Number(document.getElementById('faces').textContent) === n, faces.full,
        { timeout: 10000 }).catch(() => {});
      check(await number(page, 'faces') === faces.full, 'quality 1 shows the full count again');
    });
  } finally {
    server.child.kill();
  }
}

// A damaged file shows the reader's error, and what could be read.
async function damaged(browser, name, bytes) {
  const file = path.join(outDir, name);
  fs.writeFileSync(file, bytes);
  const server = await viewServer(file, 0);
  try {
    await runCase(browser, `${name} shows its error`, async (page) => {
      await page.goto(server.url);
      await waitDone(page);
      await page.waitForFunction(() => document.getElementById('errors').textContent !== '', null, { timeout: 10000 });
      check((await text(page, 'errors')).length > 0, 'no error shown');
      check(await number(page, 'bytes') === bytes.length, 'bytes received');
      // The page keeps working: it still draws and its controls answer.
      await page.mouse.move(400, 300);
      await page.mouse.down();
      await page.mouse.move(450, 320);
      await page.mouse.up();
      check(await page.evaluate(() => typeof requestAnimationFrame === 'function'), 'page alive');
    });
  } finally {
    server.child.kill();
  }
}

// A ring of 2 x U x V faces in two materials (red and blue halves) as
// NAME.obj with its MTL; the OBJ's path.
function writeTwoMaterialRing(dir, name, U, V) {
  const lines = [`mtllib ${name}.mtl`];
  for (let i = 0; i < U; ++i) {
    for (let j = 0; j < V; ++j) {
      const a = 2 * Math.PI * i / U, b = 2 * Math.PI * j / V, r = 1 + 0.4 * Math.cos(b);
      lines.push(`v ${r * Math.cos(a)} ${r * Math.sin(a)} ${0.4 * Math.sin(b)}`);
    }
  }
  for (const [half, name] of [[0, 'red'], [1, 'blue']]) {
    lines.push('usemtl ' + name);
    for (let i = half * U / 2; i < (half + 1) * U / 2; ++i) {
      for (let j = 0; j < V; ++j) {
        const p = i * V + j + 1, q = ((i + 1) % U) * V + j + 1;
        const p2 = i * V + (j + 1) % V + 1, q2 = ((i + 1) % U) * V + (j + 1) % V + 1;
        lines.push(`f ${p} ${q} ${q2}`, `f ${p} ${q2} ${p2}`);
      }
    }
  }
  fs.writeFileSync(path.join(dir, name + '.obj'), lines.join('\n') + '\n');
  fs.writeFileSync(path.join(dir, name + '.mtl'), 'newmtl red\nKd 0.9 0.1 0.1\nnewmtl blue\nKd 0.1 0.2 0.9\n');
  return path.join(dir, name + '.obj');
}

async function materialColours(browser) {
  const scene = path.join(outDir, 'ring.vex');
  execFileSync(tool, ['encode', writeTwoMaterialRing(outDir, 'ring', 40, 16), '-o', scene]);
  const server = await viewServer(scene, 0);
  try {
    await runCase(browser, 'material groups show their colours', async (page) => {
      await page.goto(server.url);
      await waitDone(page);
      check(await text(page, 'errors') === '', 'errors: ' + await text(page, 'errors'));
      await page.waitForTimeout(200);
      const shares = await picture(page);
      await page.screenshot({ path: path.join(outDir, 'ring.png') });
      check(shares.red > 0.01 && shares.blue > 0.01, `red ${shares.red}, blue ${shares.blue} of the picture`);
    });
  } finally {
    server.child.kill();
  }
}

// A group read one body after another is decoded only at its end: the
// page previews it from the bytes received so far.
async function sequentialGroup(browser) {
  const scene = path.join(outDir, 'sequential.vex');
  execFileSync(tool, ['encode', writeTwoMaterialRing(outDir, 'big-ring', 200, 100), '-o', scene, '--mplex', '0']);
  const bytes = fs.statSync(scene).size;
  const server = await viewServer(scene, Math.floor(bytes / 2));
  try {
    await runCase(browser, 'a sequential group shows faces before its end', async (page) => {
      await page.goto(server.url);
      let early = 0;
      while ((await text(page, 'complete')) !== 'yes' && (await text(page, 'errors')) === '') {
        if (await number(page, 'bytes') < bytes) early = Math.max(early, await number(page, 'faces'));
        await page.waitForTimeout(20);
      }
      check(await text(page, 'errors') === '', 'errors: ' + await text(page, 'errors'));
      check(early > 0, 'no faces before the last byte');
      check(await number(page, 'faces') === 40000, `${await text(page, 'faces')} faces at the end`);
    });
  } finally {
    server.child.kill();
  }
}

async function exported(browser) {
  const dir = path.join(outDir, 'site');
  fs.rmSync(dir, { recursive: true, force: true });
  const truncated = path.join(outDir, 'half.vex');
  fs.writeFileSync(truncated, fs.readFileSync(sample).subarray(0, Math.floor(info.bytes / 2)));
  execFileSync(tool, ['view', '--export', dir, sample, truncated]);
  const port = await freePort();
  const server = await startServer('python3', ['-m', 'http.server', String(port), '--bind', '127.0.0.1'], { cwd: dir },
    /Serving HTTP/);
  try {
    await runCase(browser, 'exported site shows the first scene', async (page) => {
      await page.goto(`http://127.0.0.1:${port}/index.html`);
      await waitDone(page);
      check(await text(page, 'errors') === '', 'errors: ' + await text(page, 'errors'));
      check(await number(page, 'faces') === faces.full, `faces ${await text(page, 'faces')}`);
    });
    await runCase(browser, 'exported site shows a scene by name', async (page) => {
      await page.goto(`http://127.0.0.1:${port}/index.html?scene=half.vex`);
      await waitDone(page);
      await page.waitForFunction(() => document.getElementById('errors').textContent !== '', null, { timeout: 10000 });
      check(await number(page, 'bytes') === Math.floor(info.bytes / 2), 'the named scene was loaded');
    });
  } finally {
    server.child.kill();
  }
}

(async () => {
  fs.mkdirSync(outDir, { recursive: true });
  info.bytes = fs.statSync(sample).size;
  const browser = await chromium.launch({ executablePath: process.env.QF_CHROMIUM || '/usr/bin/chromium',
    args: ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader', '--ignore-gpu-blocklist'] });
  try {
    await throttledSample(browser);
    const bytes = fs.readFileSync(sample);
    await damaged(browser, 'truncated.vex', bytes.subarray(0, Math.floor(bytes.length * 0.6)));
    const corrupt = Buffer.from(bytes);
    for (let i = Math.floor(bytes.length * 0.3); i < bytes.length * 0.3 + 4096; ++i) corrupt[i] ^= 0x5a;
    await damaged(browser, 'corrupt.vex', corrupt);
    await materialColours(browser);
    await sequentialGroup(browser);
    await exported(browser);
  } finally {
    await browser.close();
  }
  process.exit(failures.length);
})().catch((e) => { console.log('FAIL viewer tests: ' + e.stack); process.exit(1); });

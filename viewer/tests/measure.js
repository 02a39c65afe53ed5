// Measures the viewer on one scene: node measure.js TOOL SCENE [BYTES_PER_S]
// Serves SCENE throttled (default 1 MB/s) and prints, as JSON, the bytes
// received when the page first showed faces (and their share of the file),
// the seconds until then, and the time the page's reader spent decoding
// (summed over the chunks fed to it, with the end of the read).
'use strict';
const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const fs = require('fs');

const [tool, scene, rate] = process.argv.slice(2);
const throttle = Number(rate || 1000000);

(async () => {
  const server = spawn(tool, ['view', scene, '--port', '0', '--no-open', '--throttle', String(throttle)],
    { stdio: ['ignore', 'pipe', 'inherit'] });
  const url = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => { out += d; const m = out.match(/http:\S+/); if (m) resolve(m[0]); });
  });
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--use-gl=angle', '--use-angle=swiftshader', '--enable-unsafe-swiftshader'] });
  try {
    const page = await browser.newPage({ viewport: { width: 800, height: 600 } });
    const t0 = Date.now();
    await page.goto(url);
    let first = null;
    while ((await page.textContent('#complete')) !== 'yes' && (await page.textContent('#errors')) === '') {
      if (!first && Number(await page.textContent('#faces')) > 0)
        first = { bytes: Number(await page.textContent('#bytes')), seconds: (Date.now() - t0) / 1000 };
      await page.waitForTimeout(5);
    }
    const stats = await page.evaluate(() => window.quillframeStats);
    const size = fs.statSync(scene).size;
    console.log(JSON.stringify({ scene, size, throttle, firstFacesShownAtBytes: first && first.bytes,
      firstFacesShare: first && first.bytes / size, firstFacesSeconds: first && first.seconds,
      firstFramePostedAtBytes: stats.firstFacesAt, firstShownAtBytes: stats.firstShownAt,
      firstShownShare: stats.firstShownAt / size, decodeMs: stats.readMs, faces: stats.faces,
      facesPerSecondInPage: stats.faces / (stats.readMs / 1000), errors: await page.textContent('#errors') }));
  } finally {
    await browser.close();
    server.kill();
  }
})();

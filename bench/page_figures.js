// The page's figures in headless chromium against the real server: time from navigation to
// the page being ready (settings read, page translated, event stream open), and the decoy
// screen's frame time at 1920 x 1080.
// node bench/page_figures.js [page_server]   (default: the release build's)
'use strict';
const path = require('path');
const { launchBrowser, PageServer } = require('../tests/web/harness.js');

const binary = process.argv[2] || path.join(__dirname, '..', 'build', 'release', 'page_server');
const loads = 20;
const decoySeconds = 15;

const percentile = (values, p) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];
};
const mean = (values) => values.reduce((a, b) => a + b, 0) / values.length;

(async () => {
  const server = await PageServer.start(binary, { language: 'de' });
  const browser = await launchBrowser();
  try {
    const ready = [];
    for (let i = 0; i < loads; i++) {
      const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
      await page.goto(server.url);
      await page.waitForSelector('body[data-verbunden]');
      ready.push(await page.evaluate(() => performance.getEntriesByName('tessaro-bereit')[0].startTime));
      await page.close();
    }
    console.log(
      `navigation to ready: median ${percentile(ready, 50).toFixed(0)} ms, max ${Math.max(...ready).toFixed(0)} ms ` +
        `(${loads} loads; the first ${ready[0].toFixed(0)} ms)`,
    );

    const page = await browser.newPage({ viewport: { width: 1920, height: 1080 } });
    await page.goto(server.url);
    await page.waitForSelector('#splash', { state: 'detached', timeout: 6000 });
    await page.click('#btn-boss');
    await page.waitForTimeout(1000); // the pictures are painted once at the start
    // The gaps between animation frames show what the drawing's own time leaves out: the
    // browser paints the canvas later, on the same thread.
    const gaps = await page.evaluate(
      (ms) =>
        new Promise((done) => {
          const out = [];
          let last = performance.now();
          const end = last + ms;
          const step = (now) => {
            out.push(now - last);
            last = now;
            if (now < end) requestAnimationFrame(step);
            else done(out);
          };
          requestAnimationFrame(step);
        }),
      decoySeconds * 1000,
    );
    const frames = await page.evaluate(() => Aquarium.frameTimes());
    const size = await page.$eval('#aquarium', (c) => `${c.width}x${c.height}`);
    console.log(
      `decoy screen ${size}: ${frames.length} frames in ${decoySeconds} s, mean ${mean(frames).toFixed(2)} ms, ` +
        `p99 ${percentile(frames, 99).toFixed(2)} ms, max ${Math.max(...frames).toFixed(2)} ms; ` +
        `frame gaps mean ${mean(gaps).toFixed(2)} ms, p99 ${percentile(gaps, 99).toFixed(2)} ms, ` +
        `${gaps.filter((g) => g > 25).length} of ${gaps.length} above 25 ms`,
    );
  } finally {
    await browser.close();
    await server.stop();
  }
})();

/* Tessaro decoy screen: a calm cartoon aquarium on one canvas.
   Every picture is painted by code into off-screen canvases when the scene starts or the window changes size;
   a frame then only copies those canvases around, which keeps it cheap even when the browser has no GPU. */
(function () {
  "use strict";

  var BOATS = [
    { name: "magenta", base: "#d23fae" },
    { name: "blau", base: "#2f6fd8" },
    { name: "gelb", base: "#f2c12e" },
    { name: "gruen", base: "#3aa84a" },
    { name: "orange", base: "#f0862a" },
    { name: "rot", base: "#d8392e" },
    { name: "tuerkis", base: "#22bdb8" }
  ];
  var STEP_MS = 1000 / 60; // every timer below counts frames of this length
  var STRIP = 14;
  var KEEP_TIMES = 2000;
  var TURN = 16; // frames a boat needs to turn round
  var DOCK_FRAMES = 340;
  var CRATES = 5;
  var FONT = '"Segoe UI", "Helvetica Neue", Arial, sans-serif';

  // ---- run state ----
  var cv = null, ctx = null, opts = {}, signs = [];
  var rafId = 0, runId = 0, live = false, lastStamp = -1, acc = 0;
  var times = [];
  var W = 0, H = 0, S = 1;
  var art = null, lay = null;

  // ---- scene state ----
  var frame = 0;
  var boats = [], bubbles = [], shots = [], crates = [], puffs = [];
  var queue = [], docked = null;
  var paw = null, pawWait = 0;
  var neon = [];
  var blinkWait = 0, blinkT = 0;
  var ending = false, endFrame = 0, level = 0, closed = false;

  // ---- small helpers ----
  function rnd(a, b) { return a + Math.random() * (b - a); }
  function irnd(a, b) { return Math.floor(a + Math.random() * (b - a + 1)); }
  function clamp(v, a, b) { return v < a ? a : v > b ? b : v; }

  // The artwork uses its own seeded generator so a rebuild after a resize paints the same aquarium again.
  var seed = 1;
  function srand(s) { seed = s >>> 0; }
  function sr() {
    seed = (seed + 0x6d2b79f5) >>> 0;
    var t = seed;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  }
  function sra(a, b) { return a + sr() * (b - a); }

  function rgbOf(hex) {
    var n = parseInt(hex.slice(1), 16);
    return [(n >> 16) & 255, (n >> 8) & 255, n & 255];
  }
  // tone(c, t): t < 0 darkens towards black, t > 0 lightens towards white; optional alpha
  function tone(hex, t, a) {
    var c = rgbOf(hex), k = t < 0 ? 0 : 255, f = Math.abs(t);
    var r = Math.round(c[0] + (k - c[0]) * f), g = Math.round(c[1] + (k - c[1]) * f), b = Math.round(c[2] + (k - c[2]) * f);
    return a === undefined ? "rgb(" + r + "," + g + "," + b + ")" : "rgba(" + r + "," + g + "," + b + "," + a + ")";
  }

  function mk(w, h, opaque) {
    var c = document.createElement("canvas");
    c.width = Math.max(1, Math.ceil(w));
    c.height = Math.max(1, Math.ceil(h));
    var g = opaque ? c.getContext("2d", { alpha: false }) : c.getContext("2d");
    return { c: c, g: g };
  }

  function grad(g, x0, y0, x1, y1, stops) {
    var gr = g.createLinearGradient(x0, y0, x1, y1);
    for (var i = 0; i < stops.length; i += 2) gr.addColorStop(stops[i], stops[i + 1]);
    return gr;
  }
  function rgrad(g, x0, y0, r0, x1, y1, r1, stops) {
    var gr = g.createRadialGradient(x0, y0, r0, x1, y1, r1);
    for (var i = 0; i < stops.length; i += 2) gr.addColorStop(stops[i], stops[i + 1]);
    return gr;
  }

  function roundRect(g, x, y, w, h, r) {
    r = Math.min(r, w / 2, h / 2);
    g.beginPath();
    g.moveTo(x + r, y);
    g.lineTo(x + w - r, y);
    g.quadraticCurveTo(x + w, y, x + w, y + r);
    g.lineTo(x + w, y + h - r);
    g.quadraticCurveTo(x + w, y + h, x + w - r, y + h);
    g.lineTo(x + r, y + h);
    g.quadraticCurveTo(x, y + h, x, y + h - r);
    g.lineTo(x, y + r);
    g.quadraticCurveTo(x, y, x + r, y);
    g.closePath();
  }

  function ellipse(g, x, y, rx, ry) {
    g.beginPath();
    g.ellipse(x, y, Math.max(0.1, rx), Math.max(0.1, ry), 0, 0, Math.PI * 2);
  }

  // A path grown step by step; bend(t) gives the turn per step at 0..1 along it.
  function turtle(x, y, heading, len, n, bend) {
    var pts = [[x, y]], step = len / n;
    for (var i = 1; i <= n; i++) {
      heading += bend(i / n);
      x += Math.cos(heading) * step;
      y += Math.sin(heading) * step;
      pts.push([x, y]);
    }
    return pts;
  }

  // Outline of a band along pts whose width goes from w0 to w1.
  function ribbon(g, pts, w0, w1) {
    var n = pts.length, left = [], right = [], i;
    for (i = 0; i < n; i++) {
      var a = pts[Math.max(0, i - 1)], b = pts[Math.min(n - 1, i + 1)];
      var dx = b[0] - a[0], dy = b[1] - a[1], d = Math.sqrt(dx * dx + dy * dy) || 1;
      var w = (w0 + (w1 - w0) * i / (n - 1)) / 2;
      left.push([pts[i][0] - dy / d * w, pts[i][1] + dx / d * w]);
      right.push([pts[i][0] + dy / d * w, pts[i][1] - dx / d * w]);
    }
    g.beginPath();
    g.moveTo(left[0][0], left[0][1]);
    for (i = 1; i < n; i++) g.lineTo(left[i][0], left[i][1]);
    var tip = pts[n - 1];
    g.quadraticCurveTo(tip[0] + (tip[0] - pts[n - 2][0]), tip[1] + (tip[1] - pts[n - 2][1]), right[n - 1][0], right[n - 1][1]);
    for (i = n - 2; i >= 0; i--) g.lineTo(right[i][0], right[i][1]);
    g.closePath();
  }

  function polyline(g, pts) {
    g.beginPath();
    g.moveTo(pts[0][0], pts[0][1]);
    for (var i = 1; i < pts.length; i++) g.lineTo(pts[i][0], pts[i][1]);
  }

  // Cuts a mostly transparent picture into bands trimmed to their painted width: a software canvas pays for
  // every pixel it blends, painted or not.
  function sliced(c, band) {
    var w = c.width, h = c.height, data = c.getContext("2d").getImageData(0, 0, w, h).data, parts = [];
    var used = new Uint8Array(w), gap = 12;
    for (var y0 = 0; y0 < h; y0 += band) {
      var y1 = Math.min(h, y0 + band), x, y;
      used.fill(0);
      for (y = y0; y < y1; y++) {
        var row = y * w * 4;
        for (x = 0; x < w; x++) if (data[row + x * 4 + 3] > 1) used[x] = 1;
      }
      // runs of painted columns; short gaps are bridged, a copy call costs more than a few empty pixels
      var start = -1, last = -1;
      for (x = 0; x <= w; x++) {
        if (x < w && used[x]) {
          if (start < 0) start = x;
          else if (x - last > gap) {
            parts.push([start, y0, last - start + 1, y1 - y0]);
            start = x;
          }
          last = x;
        }
      }
      if (start >= 0) parts.push([start, y0, last - start + 1, y1 - y0]);
    }
    return { c: c, parts: parts, width: w, height: h };
  }

  // x and y must be whole pixels so the copy needs no filtering; nothing is drawn above the line "from"
  function blit(g, s, x, y, from) {
    var p = s.parts;
    for (var i = 0; i < p.length; i++) {
      var q = p[i], sy = q[1], h = q[3];
      if (from !== undefined && y + sy < from) {
        var skip = from - (y + sy);
        if (skip >= h) continue;
        sy += skip;
        h -= skip;
      }
      g.drawImage(s.c, q[0], sy, q[2], h, x + q[0], y + sy, q[2], h);
    }
  }

  // ---- layout ----

  function groundY(x) {
    return H * (0.862 + 0.012 * Math.sin(x / W * 7.9 + 0.7) + 0.007 * Math.sin(x / W * 19.3 + 2.2));
  }

  function makeLayout() {
    var u = S, L = {};
    L.lidH = Math.round(H * 0.036);
    L.surface = Math.round(H * 0.072);
    L.boatL = 156 * u;
    L.boatH = 52 * u;
    L.platX = Math.round(W * 0.5);
    L.deckY = Math.round(groundY(L.platX) - Math.max(H * 0.13, 110 * u));
    L.dockX = L.platX - 40 * u;
    L.dockY = L.deckY - L.boatH / 2 - 1 * u;
    L.octoX = Math.round(W * 0.5 + 285 * u);
    L.pineX = Math.round(Math.max(W * 0.83, L.octoX + 300 * u));
    L.pumpX = Math.round(W * 0.06);
    L.stoneX = Math.round(W * 0.06 + 150 * u);
    L.stoneY = groundY(L.stoneX) - 9 * u;
    L.area = {
      x0: W * 0.06 + L.boatL * 0.6, x1: W * 0.94 - L.boatL * 0.6,
      y0: L.surface + 125 * u, y1: Math.min(groundY(W / 2) - H * 0.2, L.deckY - 60 * u)
    };
    if (L.area.y1 < L.area.y0 + 40 * u) L.area.y1 = L.area.y0 + 40 * u;
    return L;
  }

  // ---- artwork ----

  function paintRidge(g, x0, x1, base, amp, colour, k) {
    var p = [sra(0, 6), sra(0, 6), sra(0, 6)];
    g.beginPath();
    g.moveTo(x0, H);
    for (var x = x0; x <= x1 + 8; x += 8) {
      var t = x / W;
      var y = base - amp * (0.55 + 0.25 * Math.sin(t * 5.1 * k + p[0]) + 0.14 * Math.sin(t * 13.7 * k + p[1]) +
        0.06 * Math.sin(t * 37 + p[2]));
      g.lineTo(x, y);
    }
    g.lineTo(x1, H);
    g.closePath();
    g.fillStyle = colour;
    g.fill();
  }

  function paintWeed(g, x, y, height, width, colA, colB, sway) {
    var ph = sra(0, 6), fr = sra(5, 9);
    var pts = turtle(x, y, -Math.PI / 2 + sra(-0.12, 0.12), height, 30, function (t) {
      return Math.sin(t * fr + ph) * sway;
    });
    ribbon(g, pts, width, width * 0.22);
    g.fillStyle = grad(g, 0, y, 0, y - height, [0, colA, 1, colB]);
    g.fill();
    g.strokeStyle = "rgba(0,40,20,0.35)";
    g.lineWidth = Math.max(1, S);
    g.stroke();
    g.globalAlpha = 0.35;
    polyline(g, pts.slice(0, pts.length - 2));
    g.strokeStyle = tone("#ffffff", 0, 0.6);
    g.lineWidth = Math.max(1, width * 0.12);
    g.stroke();
    g.globalAlpha = 1;
  }

  function paintKelp(g, x, y, height, u) {
    var ph = sra(0, 6);
    var pts = turtle(x, y, -Math.PI / 2, height, 40, function (t) { return Math.sin(t * 6 + ph) * 0.03; });
    polyline(g, pts);
    g.strokeStyle = "#5d6b22";
    g.lineWidth = 4 * u;
    g.stroke();
    for (var i = 4; i < pts.length - 1; i += 3) {
      var side = (i % 2) ? 1 : -1, p = pts[i], ln = (30 + (1 - i / pts.length) * 30) * u;
      var leaf = turtle(p[0], p[1], -Math.PI / 2 + side * 0.9, ln, 10, function (t) { return -side * 0.05; });
      ribbon(g, leaf, 13 * u, 2 * u);
      g.fillStyle = grad(g, p[0], p[1], p[0] + side * ln, p[1] - ln * 0.5, [0, "#6f7d25", 1, "#b3b447"]);
      g.fill();
      if (i % 9 === 1) {
        ellipse(g, p[0] + side * 4 * u, p[1] - 2 * u, 5 * u, 5 * u);
        g.fillStyle = "#c9b85a";
        g.fill();
      }
    }
  }

  function paintCoral(g, x, y, ang, len, w, depth, col) {
    var x2 = x + Math.cos(ang) * len, y2 = y + Math.sin(ang) * len;
    g.beginPath();
    g.moveTo(x, y);
    g.quadraticCurveTo(x + Math.cos(ang + 0.3) * len * 0.5, y + Math.sin(ang + 0.3) * len * 0.5, x2, y2);
    g.strokeStyle = col;
    g.lineWidth = w;
    g.lineCap = "round";
    g.stroke();
    if (depth <= 0) {
      ellipse(g, x2, y2, w * 0.75, w * 0.75);
      g.fillStyle = tone("#ffffff", 0, 0.35);
      g.fill();
      return;
    }
    var n = depth > 1 ? 2 : irndS(2, 3);
    for (var i = 0; i < n; i++) {
      paintCoral(g, x2, y2, ang + sra(-0.7, 0.7), len * sra(0.6, 0.85), w * 0.72, depth - 1, col);
    }
  }
  function irndS(a, b) { return Math.floor(a + sr() * (b - a + 1)); }

  function paintRock(g, x, y, rx, ry, u) {
    var n = 11, pts = [];
    for (var i = 0; i < n; i++) {
      var a = Math.PI + i / (n - 1) * Math.PI, f = sra(0.82, 1.05);
      pts.push([x + Math.cos(a) * rx * f, y + Math.sin(a) * ry * f]);
    }
    g.beginPath();
    g.moveTo(x - rx, y + ry * 0.3);
    for (i = 0; i < n - 1; i++) {
      var m = [(pts[i][0] + pts[i + 1][0]) / 2, (pts[i][1] + pts[i + 1][1]) / 2];
      g.quadraticCurveTo(pts[i][0], pts[i][1], m[0], m[1]);
    }
    g.lineTo(x + rx, y + ry * 0.3);
    g.closePath();
    g.fillStyle = rgrad(g, x - rx * 0.35, y - ry * 0.6, rx * 0.1, x, y, rx * 1.2,
      [0, "#9fb3bd", 0.45, "#687e8a", 1, "#34444f"]);
    g.fill();
    g.strokeStyle = "rgba(20,32,40,0.55)";
    g.lineWidth = 2 * u;
    g.stroke();
    g.save();
    g.clip();
    // moss and a few cracks so the stone does not look like plastic
    for (i = 0; i < 7; i++) {
      ellipse(g, x + sra(-rx, rx) * 0.8, y - sra(0.2, 1) * ry * 0.9, sra(8, 22) * u, sra(4, 10) * u);
      g.fillStyle = "rgba(70,140,70," + sra(0.15, 0.35).toFixed(2) + ")";
      g.fill();
    }
    g.strokeStyle = "rgba(25,35,45,0.45)";
    g.lineWidth = 1.5 * u;
    for (i = 0; i < 4; i++) {
      var cx = x + sra(-0.6, 0.6) * rx, cy = y - sra(0.1, 0.7) * ry;
      g.beginPath();
      g.moveTo(cx, cy);
      g.lineTo(cx + sra(-14, 14) * u, cy + sra(6, 18) * u);
      g.lineTo(cx + sra(-20, 20) * u, cy + sra(14, 30) * u);
      g.stroke();
    }
    g.restore();
  }

  function paintShell(g, x, y, r, u) {
    g.save();
    g.translate(x, y);
    g.rotate(sra(-0.4, 0.4));
    g.beginPath();
    g.moveTo(0, 0);
    g.arc(0, 0, r, Math.PI * 1.05, Math.PI * 1.95);
    g.closePath();
    g.fillStyle = grad(g, 0, -r, 0, 0, [0, "#fff1e0", 1, "#e2a98c"]);
    g.fill();
    g.strokeStyle = "#b9735a";
    g.lineWidth = 1.2 * u;
    g.stroke();
    for (var i = 1; i < 6; i++) {
      var a = Math.PI * (1.05 + 0.9 * i / 6);
      g.beginPath();
      g.moveTo(0, 0);
      g.lineTo(Math.cos(a) * r, Math.sin(a) * r);
      g.stroke();
    }
    g.restore();
  }

  function paintBackground(bw, m) {
    var o = mk(bw, H, true), g = o.g, u = S, i, x, y;
    srand(7331);
    g.translate(m, 0);
    var x0 = -m, x1 = W + m;
    g.fillStyle = grad(g, 0, 0, 0, H, [0, "#5fcbe0", 0.28, "#2b9cc3", 0.62, "#17709b", 1, "#0d4b70"]);
    g.fillRect(x0, 0, x1 - x0, H);
    g.fillStyle = rgrad(g, W * 0.5, -H * 0.25, H * 0.1, W * 0.5, -H * 0.25, H * 1.05,
      [0, "rgba(210,250,255,0.35)", 1, "rgba(210,250,255,0)"]);
    g.fillRect(x0, 0, x1 - x0, H);

    // far away: hazy hills and weed silhouettes
    paintRidge(g, x0, x1, H * 0.66, H * 0.08, "rgba(34,112,146,0.5)", 1);
    for (i = 0; i < 26; i++) {
      x = sra(x0, x1);
      var fh = sra(0.12, 0.3) * H;
      var pts = turtle(x, H * 0.72, -Math.PI / 2, fh, 20, (function (ph) {
        return function (t) { return Math.sin(t * 7 + ph) * 0.04; };
      })(sra(0, 6)));
      ribbon(g, pts, sra(8, 14) * u, 2 * u);
      g.fillStyle = "rgba(22,96,112,0.45)";
      g.fill();
    }
    paintRidge(g, x0, x1, H * 0.74, H * 0.07, "rgba(22,88,120,0.7)", 1.6);
    paintRidge(g, x0, x1, H * 0.81, H * 0.05, "rgba(16,70,98,0.85)", 2.3);

    // marine snow
    for (i = 0; i < 160; i++) {
      ellipse(g, sra(x0, x1), sra(H * 0.08, H * 0.85), sra(0.6, 1.8) * u, sra(0.6, 1.8) * u);
      g.fillStyle = "rgba(230,250,255," + sra(0.12, 0.4).toFixed(2) + ")";
      g.fill();
    }

    // tall plants at the back of the sand
    paintKelp(g, W * 0.035, groundY(W * 0.035) + 4 * u, H * 0.55, u);
    paintKelp(g, W * 0.255, groundY(W * 0.255) + 4 * u, H * 0.42, u);
    paintKelp(g, W * 0.965, groundY(W * 0.965) + 4 * u, H * 0.5, u);

    // rocks, painted before the sand so that it buries their feet
    var rocks = [[0.19, 95, 70], [0.3, 60, 44], [0.405, 44, 30], [0.74, 70, 52], [0.985, 110, 90], [-0.01, 70, 60]];
    for (i = 0; i < rocks.length; i++) {
      x = W * rocks[i][0];
      var gy = groundY(x);
      paintRock(g, x, gy + rocks[i][2] * 0.25 * u, rocks[i][1] * u, rocks[i][2] * u, u);
    }

    // sand
    var top = H;
    for (x = x0; x <= x1; x += 8) top = Math.min(top, groundY(x));
    g.beginPath();
    g.moveTo(x0, H);
    for (x = x0; x <= x1 + 8; x += 8) g.lineTo(x, groundY(x));
    g.lineTo(x1, H);
    g.closePath();
    g.fillStyle = grad(g, 0, top, 0, H, [0, "#ead79f", 0.4, "#d6b97a", 1, "#b3925a"]);
    g.fill();
    g.save();
    g.clip();
    // ripples, caustic light and pebbles
    for (i = 0; i < 9; i++) {
      var ry = top + (H - top) * (0.12 + i * 0.1), ph = sra(0, 6);
      g.beginPath();
      for (x = x0; x <= x1; x += 10) {
        var yy = ry + Math.sin(x * 0.02 / u + ph) * 3 * u + Math.sin(x * 0.0047 + ph * 2) * 6 * u;
        if (x === x0) g.moveTo(x, yy); else g.lineTo(x, yy);
      }
      g.strokeStyle = "rgba(140,100,50,0.22)";
      g.lineWidth = 2 * u;
      g.stroke();
      g.translate(0, -2 * u);
      g.strokeStyle = "rgba(255,245,215,0.35)";
      g.lineWidth = 1.3 * u;
      g.stroke();
      g.translate(0, 2 * u);
    }
    g.strokeStyle = "rgba(255,255,225,0.16)";
    g.lineWidth = 1.4 * u;
    for (i = 0; i < 360; i++) {
      x = sra(x0, x1);
      y = sra(top, H);
      var r = sra(5, 14) * u, a0 = sra(0, 6);
      g.beginPath();
      g.ellipse(x, y, r * 1.6, r * 0.55, 0, a0, a0 + sra(1.2, 2.4));
      g.stroke();
    }
    var pebbles = ["#9c8f7e", "#7d7368", "#b9a98f", "#dcc9a9", "#8a6f5a", "#a7b1b5", "#c7b08e", "#6f6a66"];
    for (i = 0; i < 300; i++) {
      x = sra(x0, x1);
      y = groundY(x) + sra(4, H - groundY(x)) ;
      var pr = sra(1.5, 5.5) * u * (0.6 + (y - top) / (H - top));
      ellipse(g, x, y, pr * 1.3, pr);
      g.fillStyle = pebbles[Math.floor(sr() * pebbles.length)];
      g.fill();
      ellipse(g, x - pr * 0.4, y - pr * 0.4, pr * 0.45, pr * 0.3);
      g.fillStyle = "rgba(255,255,255,0.3)";
      g.fill();
    }
    g.restore();
    g.beginPath();
    for (x = x0; x <= x1 + 8; x += 8) {
      if (x === x0) g.moveTo(x, groundY(x)); else g.lineTo(x, groundY(x));
    }
    g.strokeStyle = "rgba(255,244,210,0.55)";
    g.lineWidth = 2 * u;
    g.stroke();

    // corals by the rocks
    var corals = [[0.215, "#ff7f7a"], [0.315, "#f49b43"], [0.76, "#d66fd0"], [0.93, "#ff8f8f"], [0.44, "#f5b14c"]];
    for (i = 0; i < corals.length; i++) {
      x = W * corals[i][0];
      y = groundY(x) + 4 * u;
      for (var k = 0; k < 3; k++) {
        paintCoral(g, x + (k - 1) * 10 * u, y, -Math.PI / 2 + (k - 1) * 0.45, sra(26, 40) * u, 9 * u, 3, corals[i][1]);
      }
    }

    // sea grass clumps
    var greens = [["#1f6f35", "#58b04a"], ["#2a7a2e", "#8ccf55"], ["#1b5e4a", "#47a57c"], ["#6b2f3a", "#c05a5a"]];
    var clumps = [0.01, 0.09, 0.14, 0.235, 0.35, 0.39, 0.455, 0.6, 0.7, 0.79, 0.9, 0.95, 1.0, 0.55];
    for (i = 0; i < clumps.length; i++) {
      x = W * clumps[i];
      var n = irndS(3, 6), col = greens[i % 7 === 3 ? 3 : i % 3];
      for (k = 0; k < n; k++) {
        var bx = x + sra(-22, 22) * u;
        paintWeed(g, bx, groundY(bx) + 6 * u, sra(0.08, 0.26) * H, sra(10, 18) * u, col[0], col[1], sra(0.025, 0.06));
      }
    }
    // short grass along the whole sand line
    for (x = x0; x < x1; x += sra(6, 16) * u) {
      var bl = sra(10, 38) * u, gyx = groundY(x) + 3 * u;
      var blade = turtle(x, gyx, -Math.PI / 2 + sra(-0.5, 0.5), bl, 6, function () { return 0.04; });
      ribbon(g, blade, 3.5 * u, 0.8 * u);
      g.fillStyle = sr() < 0.5 ? "#3e8f3a" : "#5aa845";
      g.fill();
    }
    for (i = 0; i < 7; i++) {
      x = sra(0.05, 0.95) * W;
      paintShell(g, x, groundY(x) + sra(14, 60) * u, sra(7, 12) * u, u);
    }

    // darker corners, as if the tank were lit from above
    g.fillStyle = rgrad(g, W / 2, H * 0.42, Math.max(W, H) * 0.3, W / 2, H * 0.42, Math.max(W, H) * 0.78,
      [0, "rgba(2,22,38,0)", 1, "rgba(2,22,38,0.5)"]);
    g.fillRect(x0, 0, x1 - x0, H);
    return o;
  }

  // What the tank looks like where the water has gone: the same scenery, dull and dry.
  function paintDry(bg, m) {
    var o = mk(W, H, true), g = o.g;
    if ("filter" in g) {
      g.filter = "saturate(0.35) brightness(0.55) contrast(1.08)";
      g.drawImage(bg.c, m, 0, W, H, 0, 0, W, H);
      g.filter = "none";
    } else {
      g.drawImage(bg.c, m, 0, W, H, 0, 0, W, H);
      g.fillStyle = "rgba(24,20,16,0.55)";
      g.fillRect(0, 0, W, H);
    }
    g.fillStyle = "rgba(60,50,40,0.18)";
    g.fillRect(0, 0, W, H);
    return o;
  }

  // Slanted shafts of light, strength(i) for each; reach is the share of the full length painted. Blending is
  // dear on a software canvas, so the shafts are baked into the water and only the bright upper ends of two
  // of them are drawn live.
  function paintBeams(bm, strength, reach) {
    var full = Math.round(H * 0.82), h = Math.round(full * reach), o = mk(W + 2 * bm, h), g = o.g, u = S;
    srand(911);
    g.globalCompositeOperation = "lighter";
    var n = 7;
    for (var i = 0; i < n; i++) {
      var x = bm + W * (0.06 + 0.9 * (i + sra(0.1, 0.7)) / n), w = sra(50, 120) * u, slant = -H * 0.32;
      var a = strength(i);
      if (!a) continue;
      for (var k = 0; k < 4; k++) {
        var f = 1 - k * 0.22;
        g.beginPath();
        g.moveTo(x - w * f / 2, 0);
        g.lineTo(x + w * f / 2, 0);
        g.lineTo(x + slant + w * 2.4 * f / 2, full);
        g.lineTo(x + slant - w * 2.4 * f / 2, full);
        g.closePath();
        g.fillStyle = reach < 1 ? grad(g, 0, 0, 0, h, [0, "rgba(210,248,255," + (0.075 * a) + ")", 1, "rgba(210,248,255,0)"])
          : grad(g, 0, 0, 0, full, [0, "rgba(200,245,255," + (0.075 * a) + ")", 0.55, "rgba(200,245,255," + (0.03 * a) + ")",
            1, "rgba(200,245,255,0)"]);
        g.fill();
      }
    }
    return o;
  }

  // Bright wavy line of the water surface; wide by one wave period so it can scroll.
  function paintSurface(period) {
    var h = Math.round(46 * S), o = mk(W + period, h), g = o.g, u = S;
    var base = 8 * u;
    function yAt(x) {
      var t = x / period * Math.PI * 2;
      return base + Math.sin(t) * 2.4 * u + Math.sin(t * 3 + 1) * 1.1 * u;
    }
    g.beginPath();
    g.moveTo(0, h);
    for (var x = 0; x <= W + period; x += 4) g.lineTo(x, yAt(x));
    g.lineTo(W + period, h);
    g.closePath();
    g.fillStyle = grad(g, 0, base, 0, h, [0, "rgba(225,250,255,0.42)", 0.35, "rgba(200,240,255,0.14)",
      1, "rgba(200,240,255,0)"]);
    g.fill();
    g.beginPath();
    for (x = 0; x <= W + period; x += 4) {
      if (x === 0) g.moveTo(x, yAt(x)); else g.lineTo(x, yAt(x));
    }
    g.strokeStyle = "rgba(235,253,255,0.9)";
    g.lineWidth = 2 * u;
    g.stroke();
    g.translate(0, 9 * u);
    g.strokeStyle = "rgba(235,253,255,0.25)";
    g.lineWidth = 1.5 * u;
    g.stroke();
    return o;
  }

  // The lid is opaque and copied as such; only its shadow on the air gap is blended.
  function paintLid(lidH) {
    var o = mk(W, lidH, true), g = o.g, u = S;
    g.fillStyle = grad(g, 0, 0, 0, lidH, [0, "#30373d", 0.7, "#181c20", 1, "#0c0e10"]);
    g.fillRect(0, 0, W, lidH);
    g.fillStyle = "rgba(255,255,255,0.14)";
    g.fillRect(0, lidH - 2 * u, W, 1.5 * u);
    var sh = mk(W, 22 * u), h = sh.g;
    h.fillStyle = grad(h, 0, 0, 0, 22 * u, [0, "rgba(0,0,0,0.35)", 1, "rgba(0,0,0,0)"]);
    h.fillRect(0, 0, W, 22 * u);
    return { c: o.c, shadow: sh.c };
  }

  function paintNeon(len, col) {
    var u = S, gm = 36 * u, th = 9 * u, down = 120 * u;
    var lit = mk(len + 2 * gm, gm + th + down), g = lit.g;
    var y = gm;
    g.beginPath();
    g.moveTo(gm, y + th);
    g.lineTo(gm + len, y + th);
    g.lineTo(gm + len + 60 * u, y + th + down);
    g.lineTo(gm - 60 * u, y + th + down);
    g.closePath();
    g.fillStyle = grad(g, 0, y, 0, y + th + down, [0, tone(col, 0, 0.22), 1, tone(col, 0, 0)]);
    g.fill();
    g.shadowColor = col;
    g.shadowBlur = 26 * u;
    roundRect(g, gm, y, len, th, th / 2);
    g.fillStyle = col;
    g.fill();
    g.shadowBlur = 12 * u;
    g.fill();
    g.shadowBlur = 0;
    g.shadowColor = "transparent";
    roundRect(g, gm, y, len, th, th / 2);
    g.fillStyle = grad(g, 0, y, 0, y + th, [0, tone(col, 0.3), 0.45, "#ffffff", 1, tone(col, -0.1)]);
    g.fill();
    // the switched-off tube: grey glass with its end caps
    var off = mk(len + 2 * gm, gm + th + 4 * u), h = off.g;
    roundRect(h, gm, y, len, th, th / 2);
    h.fillStyle = grad(h, 0, y, 0, y + th, [0, "#a8b8c0", 0.5, "#dfe8ec", 1, "#7d8d95"]);
    h.fill();
    var caps = [gm - 4 * u, gm + len - 10 * u];
    for (var i = 0; i < 2; i++) {
      roundRect(h, caps[i], y - 2 * u, 14 * u, th + 4 * u, 3 * u);
      h.fillStyle = "#2a2f34";
      h.fill();
      h.fillRect(caps[i] + 5 * u, 0, 4 * u, y);
    }
    return { lit: sliced(lit.c, 24), off: off.c, gm: gm, y: y };
  }

  function paintGloss() {
    var w = Math.round(W * 0.26), h = Math.round(H * 0.7), o = mk(w, h), g = o.g;
    var bands = [[0.18, 0.07, 0.075], [0.33, 0.025, 0.05]];
    for (var i = 0; i < bands.length; i++) {
      var cx = w * bands[i][0], bwid = W * bands[i][1];
      g.save();
      g.transform(1, 0, -0.45, 1, 0, 0);
      g.fillStyle = grad(g, cx, 0, cx + bwid, 0, [0, "rgba(255,255,255,0)", 0.3, "rgba(255,255,255," + bands[i][2] + ")",
        0.6, "rgba(255,255,255," + (bands[i][2] * 0.4) + ")", 1, "rgba(255,255,255,0)"]);
      g.fillRect(cx, 0, bwid, h);
      g.restore();
    }
    g.globalCompositeOperation = "destination-in";
    g.fillStyle = grad(g, 0, 0, 0, h, [0, "rgba(0,0,0,1)", 0.5, "rgba(0,0,0,0.6)", 1, "rgba(0,0,0,0)"]);
    g.fillRect(0, 0, w, h);
    return o;
  }

  function paintBubble(r) {
    var s = Math.ceil(r * 2 + 4), o = mk(s, s), g = o.g, c = s / 2;
    ellipse(g, c, c, r, r);
    g.fillStyle = rgrad(g, c, c, 0, c, c, r, [0, "rgba(255,255,255,0.05)", 0.7, "rgba(200,240,255,0.16)",
      0.92, "rgba(230,250,255,0.55)", 1, "rgba(240,252,255,0.8)"]);
    g.fill();
    ellipse(g, c - r * 0.38, c - r * 0.4, r * 0.32, r * 0.22);
    g.fillStyle = "rgba(255,255,255,0.9)";
    g.fill();
    return o.c;
  }

  function paintPuff() {
    var s = Math.ceil(64 * S), o = mk(s, s), g = o.g, c = s / 2;
    ellipse(g, c, c, c, c);
    g.fillStyle = rgrad(g, c, c, 0, c, c, c, [0, "rgba(255,255,255,0)", 0.55, "rgba(255,255,255,0.25)",
      0.78, "rgba(255,255,255,0.75)", 1, "rgba(255,255,255,0)"]);
    g.fill();
    return o.c;
  }

  function paintGlowDot(col, r) {
    var s = Math.ceil(r * 2), o = mk(s, s), g = o.g;
    g.fillStyle = rgrad(g, r, r, 0, r, r, r, [0, tone(col, 0.4, 0.9), 0.25, tone(col, 0, 0.55), 1, tone(col, 0, 0)]);
    g.fillRect(0, 0, s, s);
    return o.c;
  }

  function paintCrate(size) {
    var o = mk(size + 2, size + 2), g = o.g, s = size, u = S;
    g.translate(1, 1);
    g.fillStyle = grad(g, 0, 0, s, s, [0, "#d49a57", 1, "#a36a32"]);
    g.fillRect(0, 0, s, s);
    g.strokeStyle = "rgba(90,50,20,0.7)";
    g.lineWidth = Math.max(1, u);
    for (var i = 1; i < 4; i++) {
      g.beginPath();
      g.moveTo(0, s * i / 4);
      g.lineTo(s, s * i / 4);
      g.stroke();
    }
    var f = s * 0.16;
    g.fillStyle = "#8a5526";
    g.fillRect(0, 0, s, f);
    g.fillRect(0, s - f, s, f);
    g.fillRect(0, 0, f, s);
    g.fillRect(s - f, 0, f, s);
    g.save();
    g.beginPath();
    g.rect(f, f, s - 2 * f, s - 2 * f);
    g.clip();
    g.beginPath();
    g.moveTo(f, s - f);
    g.lineTo(s - f, f);
    g.strokeStyle = "#8a5526";
    g.lineWidth = f * 0.9;
    g.stroke();
    g.restore();
    g.fillStyle = "#3a2a1a";
    var nails = [[f / 2, f / 2], [s - f / 2, f / 2], [f / 2, s - f / 2], [s - f / 2, s - f / 2]];
    for (i = 0; i < 4; i++) {
      ellipse(g, nails[i][0], nails[i][1], 1.4 * u, 1.4 * u);
      g.fill();
    }
    g.strokeStyle = "rgba(255,225,170,0.5)";
    g.lineWidth = Math.max(1, u);
    g.strokeRect(0.5, 0.5, s - 1, s - 1);
    g.strokeStyle = "#5b3515";
    g.strokeRect(0, 0, s, s);
    return o.c;
  }

  function paintSponge() {
    var u = S, w = 34 * u, h = 26 * u, o = mk(w + 4, h + 4), g = o.g;
    g.translate(2, 2);
    roundRect(g, 0, 6 * u, w, h - 6 * u, 4 * u);
    g.fillStyle = grad(g, 0, 6 * u, 0, h, [0, "#ffe565", 1, "#e8b92c"]);
    g.fill();
    g.strokeStyle = "#a8801a";
    g.lineWidth = 1.5 * u;
    g.stroke();
    var holes = [[6, 12, 2.5], [15, 17, 1.8], [25, 12, 2.2], [10, 21, 1.6], [28, 21, 2], [20, 24, 1.3]];
    for (var i = 0; i < holes.length; i++) {
      ellipse(g, holes[i][0] * u, holes[i][1] * u, holes[i][2] * 1.2 * u, holes[i][2] * u);
      g.fillStyle = "#c99a22";
      g.fill();
    }
    roundRect(g, 0, 0, w, 8 * u, 3 * u);
    g.fillStyle = grad(g, 0, 0, 0, 8 * u, [0, "#5cc15a", 1, "#2f8a3a"]);
    g.fill();
    g.strokeStyle = "#1f5f28";
    g.stroke();
    return o.c;
  }

  function paintStarfish() {
    var u = S, r = 17 * u, s = Math.ceil(r * 2 + 6), o = mk(s, s), g = o.g, c = s / 2;
    g.beginPath();
    for (var i = 0; i < 10; i++) {
      var a = -Math.PI / 2 + i * Math.PI / 5, rr = i % 2 ? r * 0.42 : r;
      if (i === 0) g.moveTo(c + Math.cos(a) * rr, c + Math.sin(a) * rr);
      else g.lineTo(c + Math.cos(a) * rr, c + Math.sin(a) * rr);
    }
    g.closePath();
    g.lineJoin = "round";
    g.lineWidth = 5 * u;
    g.strokeStyle = "#d9602f";
    g.stroke();
    g.fillStyle = rgrad(g, c, c, 0, c, c, r, [0, "#ffc08a", 0.6, "#ff8a4c", 1, "#e8683a"]);
    g.fill();
    g.fillStyle = "#ffe4c9";
    for (i = 0; i < 5; i++) {
      var aa = -Math.PI / 2 + i * Math.PI * 2 / 5;
      for (var k = 1; k <= 2; k++) {
        ellipse(g, c + Math.cos(aa) * r * 0.3 * k, c + Math.sin(aa) * r * 0.3 * k, 1.4 * u, 1.4 * u);
        g.fill();
      }
    }
    ellipse(g, c, c, 2 * u, 2 * u);
    g.fill();
    return o.c;
  }

  function paintPropeller(phase) {
    var u = S, w = 16 * u, h = 40 * u, o = mk(w, h), g = o.g, cx = w / 2, cy = h / 2;
    for (var k = 0; k < 2; k++) {
      var a = phase + k * Math.PI / 2, sy = Math.cos(a);
      g.globalAlpha = k ? 0.45 : 1;
      for (var j = -1; j <= 1; j += 2) {
        ellipse(g, cx, cy + j * sy * 9 * u, 4.5 * u, Math.abs(sy) * 9 * u + 1.5 * u);
        g.fillStyle = "#caa24e";
        g.fill();
        g.strokeStyle = "#7a5a1c";
        g.lineWidth = Math.max(1, u);
        g.stroke();
      }
    }
    g.globalAlpha = 1;
    ellipse(g, cx, cy, 3.5 * u, 3.5 * u);
    g.fillStyle = "#8d6b25";
    g.fill();
    return o.c;
  }

  function hullPath(g, l, h) {
    g.beginPath();
    g.moveTo(-l, -h * 0.35);
    g.bezierCurveTo(-l * 0.85, -h * 0.95, -l * 0.55, -h, -l * 0.3, -h);
    g.lineTo(l * 0.45, -h);
    g.bezierCurveTo(l * 0.86, -h, l, -h * 0.55, l, 0);
    g.bezierCurveTo(l, h * 0.55, l * 0.86, h, l * 0.45, h);
    g.lineTo(-l * 0.3, h);
    g.bezierCurveTo(-l * 0.55, h, -l * 0.85, h * 0.95, -l, h * 0.35);
    g.closePath();
  }

  function porthole(g, x, y, r, u) {
    ellipse(g, x, y, r, r);
    g.fillStyle = rgrad(g, x - r * 0.3, y - r * 0.3, 0, x, y, r, [0, "#d8f4ff", 0.5, "#5fb0d8", 1, "#1f5f86"]);
    g.fill();
    g.lineWidth = 3.2 * u;
    g.strokeStyle = grad(g, x - r, y - r, x + r, y + r, [0, "#ffe39a", 0.5, "#c99a3a", 1, "#7d5a1a"]);
    g.stroke();
    g.beginPath();
    g.arc(x, y, r * 0.62, Math.PI * 1.1, Math.PI * 1.55);
    g.strokeStyle = "rgba(255,255,255,0.85)";
    g.lineWidth = 1.6 * u;
    g.stroke();
  }

  // Hull facing right (nose at +x), drawn around the origin.
  function paintHull(g, base, u) {
    var l = 78 * u, h = 26 * u, dark = tone(base, -0.55);
    // rudder and fins behind the hull
    g.fillStyle = tone(base, -0.35);
    g.strokeStyle = dark;
    g.lineWidth = 1.6 * u;
    g.beginPath();
    g.moveTo(-l * 0.78, -h * 0.6);
    g.lineTo(-l * 1.02, -h * 1.3);
    g.lineTo(-l * 1.1, -h * 1.22);
    g.lineTo(-l * 1.0, -h * 0.2);
    g.closePath();
    g.fill();
    g.stroke();
    g.beginPath();
    g.moveTo(-l * 0.78, h * 0.6);
    g.lineTo(-l * 1.02, h * 1.3);
    g.lineTo(-l * 1.1, h * 1.22);
    g.lineTo(-l * 1.0, h * 0.2);
    g.closePath();
    g.fill();
    g.stroke();
    // shaft
    g.fillStyle = "#6b6f73";
    g.fillRect(-l - 12 * u, -2.5 * u, 14 * u, 5 * u);
    // conning tower
    var tx0 = -l * 0.28, tx1 = l * 0.22, ty = -h - 22 * u;
    g.beginPath();
    g.moveTo(tx0, -h + 4 * u);
    g.lineTo(tx0 + 3 * u, ty + 4 * u);
    g.quadraticCurveTo(tx0 + 4 * u, ty, tx0 + 9 * u, ty);
    g.lineTo(tx1 - 6 * u, ty);
    g.quadraticCurveTo(tx1, ty, tx1 + 4 * u, -h + 4 * u);
    g.closePath();
    g.fillStyle = grad(g, 0, ty, 0, -h + 4 * u, [0, tone(base, 0.35), 1, tone(base, -0.15)]);
    g.fill();
    g.strokeStyle = dark;
    g.lineWidth = 2 * u;
    g.stroke();
    // periscope
    g.strokeStyle = "#5f6468";
    g.lineWidth = 3 * u;
    g.beginPath();
    g.moveTo(tx1 - 10 * u, ty);
    g.lineTo(tx1 - 10 * u, ty - 9 * u);
    g.lineTo(tx1 - 2 * u, ty - 9 * u);
    g.stroke();
    g.fillStyle = "#9fd8f0";
    g.fillRect(tx1 - 2 * u, ty - 11.5 * u, 3 * u, 5 * u);
    // hull body
    hullPath(g, l, h);
    g.fillStyle = grad(g, 0, -h, 0, h, [0, tone(base, 0.5), 0.35, tone(base, 0.08), 0.7, base, 1, tone(base, -0.45)]);
    g.fill();
    g.save();
    g.clip();
    g.fillStyle = "rgba(255,255,255,0.55)";
    g.fillRect(-l, h * 0.42, 2 * l, 4 * u);
    g.fillStyle = tone(base, -0.3, 0.6);
    g.fillRect(-l * 0.72, -h, 5 * u, 2 * h);
    g.fillRect(-l * 0.64, -h, 2 * u, 2 * h);
    ellipse(g, -l * 0.05, -h * 0.62, l * 0.78, h * 0.2);
    g.fillStyle = "rgba(255,255,255,0.35)";
    g.fill();
    g.restore();
    hullPath(g, l, h);
    g.strokeStyle = dark;
    g.lineWidth = 2.2 * u;
    g.stroke();
    // rivets along the upper seam
    g.fillStyle = tone(base, -0.4, 0.8);
    for (var x = -l * 0.5; x < l * 0.7; x += 11 * u) {
      ellipse(g, x, -h * 0.2, 1.2 * u, 1.2 * u);
      g.fill();
    }
    porthole(g, -l * 0.34, 2 * u, 8.5 * u, u);
    porthole(g, l * 0.0, 2 * u, 8.5 * u, u);
    porthole(g, l * 0.34, 2 * u, 8.5 * u, u);
    // head lamp
    ellipse(g, l - 3 * u, -2 * u, 3.2 * u, 4 * u);
    g.fillStyle = "#fff4b0";
    g.fill();
    g.strokeStyle = dark;
    g.lineWidth = 1.2 * u;
    g.stroke();
  }

  function fitFont(g, lines, weight, size, maxW) {
    var f = size;
    for (;;) {
      g.font = weight + " " + Math.round(f) + "px " + FONT;
      var w = 0;
      for (var i = 0; i < lines.length; i++) w = Math.max(w, g.measureText(lines[i]).width);
      if (w <= maxW || f <= 8) return { size: Math.round(f), width: w };
      f -= 0.5;
    }
  }

  function paintBoat(idx) {
    var u = S, col = BOATS[idx].base, sign = signs[idx];
    var l = 78 * u, h = 26 * u;
    var lines = [String(sign.lines[0] || ""), String(sign.lines[1] || "")];
    var probe = mk(4, 4).g;
    var maxText = Math.max(110, 176 * u);
    var f1 = fitFont(probe, [lines[0]], "bold", Math.max(10, 15 * u), maxText);
    var f2 = fitFont(probe, [lines[1]], "600", Math.max(9, 13 * u), maxText);
    var plateW = Math.max(l * 1.45, Math.max(f1.width, f2.width) + 22 * u), plateH = f1.size + f2.size + 18 * u;
    var mast = 13 * u, towerTop = h + 22 * u;
    var sw = Math.ceil(2 * Math.max(l + 24 * u, plateW / 2 + 4 * u));
    var top = towerTop + mast + plateH + 4 * u, bottom = h * 1.35 + 4 * u;
    var sh = Math.ceil(top + bottom), ox = sw / 2, oy = Math.ceil(top);
    function sprite(face) {
      var o = mk(sw, sh), g = o.g;
      g.save();
      g.translate(ox, oy);
      if (face < 0) g.scale(-1, 1);
      paintHull(g, col, u);
      g.restore();
      g.save();
      g.translate(ox, oy);
      // the number on the tower, painted unmirrored so it never reads backwards
      g.font = "bold " + Math.round(13 * u) + "px " + FONT;
      g.textAlign = "center";
      g.textBaseline = "middle";
      g.fillStyle = "rgba(255,255,255,0.92)";
      g.fillText(String(idx + 1), face * (-0.03 * l + 1 * u), -h - 9 * u);
      g.restore();
      g.save();
      g.translate(ox, oy);
      // mast posts and the sign board; never mirrored so the text stays readable
      var py = -towerTop - mast, px = -plateW / 2;
      g.fillStyle = "#5f666b";
      g.fillRect(-l * 0.14 - 1.5 * u, py, 3 * u, mast + 2 * u);
      g.fillRect(l * 0.08 - 1.5 * u, py, 3 * u, mast + 2 * u);
      roundRect(g, px, py - plateH, plateW, plateH, 6 * u);
      g.fillStyle = grad(g, 0, py - plateH, 0, py, [0, "#fffaf0", 1, "#e8dcbc"]);
      g.fill();
      g.lineWidth = 3 * u;
      g.strokeStyle = tone(col, -0.25);
      g.stroke();
      roundRect(g, px + 4 * u, py - plateH + 4 * u, plateW - 8 * u, plateH - 8 * u, 4 * u);
      g.lineWidth = 1 * u;
      g.strokeStyle = tone(col, 0, 0.45);
      g.stroke();
      g.fillStyle = "#8b7d66";
      ellipse(g, px + 7 * u, py - plateH / 2, 1.6 * u, 1.6 * u);
      g.fill();
      ellipse(g, px + plateW - 7 * u, py - plateH / 2, 1.6 * u, 1.6 * u);
      g.fill();
      g.textAlign = "center";
      g.textBaseline = "alphabetic";
      g.fillStyle = "#2b2118";
      g.font = "bold " + f1.size + "px " + FONT;
      g.fillText(lines[0], 0, py - plateH + 7 * u + f1.size * 0.85);
      g.fillStyle = "#5b4a36";
      g.font = "600 " + f2.size + "px " + FONT;
      g.fillText(lines[1], 0, py - 8 * u - f2.size * 0.1);
      g.restore();
      return o.c;
    }
    return { R: sprite(1), L: sprite(-1), ox: ox, oy: oy, w: sw, h: sh, propX: l + 11 * u, rot: {} };
  }

  function paintPineapple() {
    var u = S, w = 350 * u, h = 560 * u, o = mk(w, h), g = o.g, i, k;
    var cx = w / 2, by = h - 26 * u, rx = 128 * u, ry = 168 * u, cy = by - ry;
    ellipse(g, cx, by + 2 * u, 165 * u, 20 * u);
    g.fillStyle = rgrad(g, cx, by + 2 * u, 0, cx, by + 2 * u, 165 * u, [0, "rgba(0,25,35,0.45)", 1, "rgba(0,25,35,0)"]);
    g.fill();
    srand(4242);
    // crown of leaves behind the fruit
    function leaf(ang, len, wid, colA, colB) {
      var bx = cx + Math.cos(ang) * 18 * u, byy = cy - ry + 22 * u;
      var droop = ang < -Math.PI / 2 ? -1 : 1;
      var pts = turtle(bx, byy, ang, len, 16, function (t) { return droop * 0.018 * t; });
      ribbon(g, pts, wid, 1.2 * u);
      g.fillStyle = grad(g, bx, byy, pts[16][0], pts[16][1], [0, colA, 1, colB]);
      g.fill();
      g.strokeStyle = "rgba(20,60,20,0.6)";
      g.lineWidth = 1.4 * u;
      g.stroke();
      polyline(g, pts.slice(0, 14));
      g.strokeStyle = "rgba(220,255,190,0.35)";
      g.stroke();
    }
    for (i = 0; i <= 10; i++) {
      k = i - 5;
      leaf(-Math.PI / 2 + k * 0.19 + sra(-0.04, 0.04), (180 - Math.abs(k) * 15) * u, 26 * u, "#2a6e2a", "#5aa845");
    }
    // the fruit
    function body() {
      g.beginPath();
      g.moveTo(cx, cy - ry);
      g.bezierCurveTo(cx + rx * 0.95, cy - ry, cx + rx * 1.1, cy + ry * 0.35, cx + rx * 0.84, cy + ry * 0.8);
      g.bezierCurveTo(cx + rx * 0.62, cy + ry * 1.02, cx - rx * 0.62, cy + ry * 1.02, cx - rx * 0.84, cy + ry * 0.8);
      g.bezierCurveTo(cx - rx * 1.1, cy + ry * 0.35, cx - rx * 0.95, cy - ry, cx, cy - ry);
      g.closePath();
    }
    body();
    g.fillStyle = rgrad(g, cx - rx * 0.35, cy - ry * 0.35, 10 * u, cx, cy, ry * 1.15,
      [0, "#ffd86a", 0.45, "#f5a524", 0.85, "#d2711a", 1, "#a8520f"]);
    g.fill();
    g.save();
    body();
    g.clip();
    function halfW(y) {
      var v = (y - cy) / ry;
      return rx * Math.sqrt(Math.max(0, 1 - v * v)) * (1.02 + 0.06 * v) + 6 * u;
    }
    // diamond lattice wrapped round the fruit: helices on a cylinder
    var D = Math.PI * 2 / 16, K = 1.7;
    for (var fam = -1; fam <= 1; fam += 2) {
      for (var a0 = -Math.PI; a0 < Math.PI * 2; a0 += D) {
        g.beginPath();
        var on = false;
        for (var y = cy - ry; y <= cy + ry; y += 5 * u) {
          var th = a0 + fam * (y - cy) / ry * K;
          if (Math.cos(th) < 0.02) { on = false; continue; }
          var x = cx + halfW(y) * Math.sin(th);
          if (!on) { g.moveTo(x, y); on = true; } else g.lineTo(x, y);
        }
        g.strokeStyle = "rgba(135,60,8,0.6)";
        g.lineWidth = 2.6 * u;
        g.stroke();
      }
    }
    // a spike in each diamond
    for (var m = -20; m <= 20; m++) {
      var v = m * D / (2 * K);
      if (Math.abs(v) > 1) continue;
      var yy = cy + v * ry;
      for (var a = -Math.PI; a < Math.PI; a += D) {
        var t2 = a + m * D / 2 + D / 2, c = Math.cos(t2);
        if (c < 0.15) continue;
        var xx = cx + halfW(yy) * Math.sin(t2);
        g.beginPath();
        g.moveTo(xx - 3 * u * c, yy + 2 * u);
        g.quadraticCurveTo(xx, yy - 5 * u, xx + 3 * u * c, yy + 2 * u);
        g.strokeStyle = "rgba(110,50,5,0.75)";
        g.lineWidth = 1.8 * u;
        g.stroke();
        ellipse(g, xx - 1 * u, yy - 2.5 * u, 1.6 * u * c, 1.2 * u);
        g.fillStyle = "rgba(255,235,170,0.75)";
        g.fill();
      }
    }
    g.fillStyle = grad(g, cx - rx, 0, cx + rx, 0, [0, "rgba(255,240,180,0.25)", 0.25, "rgba(255,240,180,0)",
      0.62, "rgba(90,30,0,0)", 1, "rgba(90,30,0,0.5)"]);
    g.fillRect(cx - rx * 1.2, cy - ry, rx * 2.4, ry * 2.1);
    g.fillStyle = grad(g, 0, cy, 0, cy + ry, [0, "rgba(70,25,0,0)", 1, "rgba(70,25,0,0.35)"]);
    g.fillRect(cx - rx * 1.2, cy, rx * 2.4, ry * 1.1);
    // warm light falling out of the windows
    var wins = [[cx - 60 * u, cy - 38 * u, 26 * u], [cx + 56 * u, cy + 30 * u, 21 * u]];
    for (i = 0; i < wins.length; i++) {
      var wx = wins[i][0], wy = wins[i][1], wr = wins[i][2];
      g.fillStyle = rgrad(g, wx, wy, wr, wx, wy, wr * 2.4, [0, "rgba(255,220,120,0.4)", 1, "rgba(255,220,120,0)"]);
      g.fillRect(wx - wr * 2.5, wy - wr * 2.5, wr * 5, wr * 5);
    }
    g.restore();
    body();
    g.strokeStyle = "#8a4310";
    g.lineWidth = 3 * u;
    g.stroke();
    // windows
    for (i = 0; i < wins.length; i++) {
      var px = wins[i][0], py = wins[i][1], pr = wins[i][2];
      ellipse(g, px, py, pr, pr);
      g.fillStyle = rgrad(g, px - pr * 0.3, py - pr * 0.3, 0, px, py, pr, [0, "#fff6c8", 0.6, "#ffc24a", 1, "#d98a1c"]);
      g.fill();
      g.strokeStyle = "#6b4a1a";
      g.lineWidth = 3 * u;
      g.beginPath();
      g.moveTo(px - pr, py);
      g.lineTo(px + pr, py);
      g.moveTo(px, py - pr);
      g.lineTo(px, py + pr);
      g.stroke();
      ellipse(g, px, py, pr, pr);
      g.lineWidth = 7 * u;
      g.strokeStyle = grad(g, px - pr, py - pr, px + pr, py + pr, [0, "#8fb4c9", 0.5, "#4f7286", 1, "#2c4656"]);
      g.stroke();
      g.beginPath();
      g.arc(px, py, pr * 0.7, Math.PI * 1.1, Math.PI * 1.5);
      g.strokeStyle = "rgba(255,255,255,0.7)";
      g.lineWidth = 2 * u;
      g.stroke();
    }
    // door with its step
    var dw = 86 * u, dh = 120 * u, dx = cx - 12 * u - dw / 2, db = by - 4 * u, dt = db - dh;
    roundRect(g, dx - 14 * u, db - 6 * u, dw + 28 * u, 14 * u, 5 * u);
    g.fillStyle = grad(g, 0, db - 6 * u, 0, db + 8 * u, [0, "#b6b1a6", 1, "#7b776e"]);
    g.fill();
    g.beginPath();
    g.moveTo(dx, db - 4 * u);
    g.lineTo(dx, dt + dw / 2);
    g.arc(dx + dw / 2, dt + dw / 2, dw / 2, Math.PI, 0);
    g.lineTo(dx + dw, db - 4 * u);
    g.closePath();
    g.fillStyle = grad(g, dx, 0, dx + dw, 0, [0, "#8db3d2", 0.5, "#6a93b6", 1, "#45698a"]);
    g.fill();
    g.save();
    g.clip();
    g.strokeStyle = "rgba(30,55,80,0.35)";
    g.lineWidth = 2 * u;
    for (x = dx + dw / 4; x < dx + dw; x += dw / 4) {
      g.beginPath();
      g.moveTo(x, dt);
      g.lineTo(x, db);
      g.stroke();
    }
    g.restore();
    g.strokeStyle = "#2f4b63";
    g.lineWidth = 6 * u;
    g.stroke();
    porthole(g, dx + dw / 2, dt + dw * 0.45, 13 * u, u);
    ellipse(g, dx + dw - 14 * u, dt + dh * 0.62, 5 * u, 5 * u);
    g.fillStyle = rgrad(g, dx + dw - 15.5 * u, dt + dh * 0.6, 0, dx + dw - 14 * u, dt + dh * 0.62, 5 * u,
      [0, "#fff0b0", 1, "#a8791f"]);
    g.fill();
    // chimney pipe on the right shoulder
    var chx = cx + rx * 0.55, chy = cy - ry * 0.62;
    g.fillStyle = grad(g, chx - 9 * u, 0, chx + 9 * u, 0, [0, "#9aa5ad", 0.5, "#d5dde2", 1, "#6b767e"]);
    g.fillRect(chx - 9 * u, chy - 46 * u, 18 * u, 50 * u);
    roundRect(g, chx - 13 * u, chy - 54 * u, 26 * u, 10 * u, 3 * u);
    g.fill();
    g.strokeStyle = "#434d55";
    g.lineWidth = 1.6 * u;
    g.stroke();
    g.strokeRect(chx - 9 * u, chy - 44 * u, 18 * u, 46 * u);
    // short front leaves over the top of the fruit
    for (i = 0; i < 5; i++) {
      k = i - 2;
      leaf(-Math.PI / 2 + k * 0.42, (72 - Math.abs(k) * 10) * u, 22 * u, "#3d8a32", "#8fd062");
    }
    return { c: o.c, ox: cx, oy: by, chimneyX: chx - cx, chimneyY: chy - 54 * u - by };
  }

  function paintPlatform(groundAtFeet) {
    var u = S, deckW = 340 * u, above = 64 * u, deckTh = 26 * u;
    var legH = Math.max(30 * u, groundAtFeet - lay.deckY - deckTh);
    var w = deckW + 60 * u, h = above + deckTh + legH + 22 * u, o = mk(w, h), g = o.g, i;
    var cx = w / 2, top = above, under = top + deckTh, foot = under + legH;
    // back legs, darker, then the front pair with cross braces
    function leg(x, lw, dark) {
      g.fillStyle = dark ? grad(g, x - lw / 2, 0, x + lw / 2, 0, [0, "#6d7880", 1, "#3d464d"])
        : grad(g, x - lw / 2, 0, x + lw / 2, 0, [0, "#c3cdd3", 0.45, "#8a969e", 1, "#525d65"]);
      g.fillRect(x - lw / 2, under - 2 * u, lw, legH + 6 * u);
      g.strokeStyle = "rgba(25,32,38,0.6)";
      g.lineWidth = 1.2 * u;
      g.strokeRect(x - lw / 2, under - 2 * u, lw, legH + 6 * u);
      g.fillStyle = "rgba(30,38,44,0.7)";
      for (var y = under + 10 * u; y < foot - 6 * u; y += 18 * u) {
        ellipse(g, x, y, 1.5 * u, 1.5 * u);
        g.fill();
      }
    }
    leg(cx - 100 * u, 14 * u, true);
    leg(cx + 100 * u, 14 * u, true);
    g.strokeStyle = "#4b565e";
    g.lineWidth = 5 * u;
    g.lineCap = "round";
    for (var s = -1; s <= 1; s += 2) {
      g.beginPath();
      g.moveTo(cx + s * 128 * u, under + 6 * u);
      g.lineTo(cx - s * 128 * u, foot - 4 * u);
      g.stroke();
    }
    g.strokeStyle = "#7a868e";
    g.beginPath();
    g.moveTo(cx - 128 * u, under + legH * 0.5);
    g.lineTo(cx + 128 * u, under + legH * 0.5);
    g.stroke();
    leg(cx - 128 * u, 18 * u, false);
    leg(cx + 128 * u, 18 * u, false);
    // feet in the sand
    for (s = -1; s <= 1; s += 2) {
      roundRect(g, cx + s * 128 * u - 24 * u, foot - 6 * u, 48 * u, 18 * u, 3 * u);
      g.fillStyle = grad(g, 0, foot - 6 * u, 0, foot + 12 * u, [0, "#aaa69b", 1, "#6f6b64"]);
      g.fill();
      ellipse(g, cx + s * 128 * u, foot + 12 * u, 40 * u, 8 * u);
      g.fillStyle = "#d9c28b";
      g.fill();
    }
    // deck: top face, hazard-striped front face
    var dx = cx - deckW / 2;
    g.fillStyle = grad(g, 0, top, 0, top + 9 * u, [0, "#e3e9ed", 1, "#a9b4bb"]);
    g.fillRect(dx, top, deckW, 9 * u);
    g.save();
    g.beginPath();
    g.rect(dx, top + 9 * u, deckW, deckTh - 9 * u);
    g.clip();
    g.fillStyle = "#f2c230";
    g.fillRect(dx, top + 9 * u, deckW, deckTh);
    g.fillStyle = "#262a2e";
    for (var x = dx - 30 * u; x < dx + deckW + 30 * u; x += 24 * u) {
      g.beginPath();
      g.moveTo(x, top + deckTh);
      g.lineTo(x + 12 * u, top + deckTh);
      g.lineTo(x + 24 * u, top + 9 * u);
      g.lineTo(x + 12 * u, top + 9 * u);
      g.closePath();
      g.fill();
    }
    g.fillStyle = grad(g, 0, top + 9 * u, 0, top + deckTh, [0, "rgba(255,255,255,0.18)", 1, "rgba(0,0,0,0.25)"]);
    g.fillRect(dx, top + 9 * u, deckW, deckTh);
    g.restore();
    roundRect(g, cx - 40 * u - 26 * u, top + 10 * u, 52 * u, deckTh - 12 * u, 3 * u);
    g.fillStyle = "#2a3035";
    g.fill();
    // little anchor on the plate
    g.strokeStyle = "#e9eef1";
    g.lineWidth = 1.8 * u;
    var ax = cx - 40 * u, ay = top + 10 * u + (deckTh - 12 * u) / 2;
    g.beginPath();
    g.moveTo(ax, ay - 5 * u);
    g.lineTo(ax, ay + 4 * u);
    g.moveTo(ax - 4 * u, ay - 2 * u);
    g.lineTo(ax + 4 * u, ay - 2 * u);
    g.moveTo(ax - 6 * u, ay + 1 * u);
    g.quadraticCurveTo(ax - 5 * u, ay + 5 * u, ax, ay + 5 * u);
    g.quadraticCurveTo(ax + 5 * u, ay + 5 * u, ax + 6 * u, ay + 1 * u);
    g.stroke();
    g.strokeStyle = "#2b3136";
    g.lineWidth = 2 * u;
    g.strokeRect(dx, top, deckW, deckTh);
    // lamp posts at both ends
    var lamps = [[dx + 10 * u, "#ff5a4a"], [dx + deckW - 10 * u, "#5aff7a"]];
    for (i = 0; i < 2; i++) {
      g.fillStyle = "#4a5359";
      g.fillRect(lamps[i][0] - 2 * u, top - 34 * u, 4 * u, 34 * u);
      g.fillStyle = rgrad(g, lamps[i][0], top - 38 * u, 0, lamps[i][0], top - 38 * u, 24 * u,
        [0, tone(lamps[i][1], 0, 0.5), 1, tone(lamps[i][1], 0, 0)]);
      g.fillRect(lamps[i][0] - 24 * u, top - 62 * u, 48 * u, 48 * u);
      ellipse(g, lamps[i][0], top - 38 * u, 6.5 * u, 6.5 * u);
      g.fillStyle = rgrad(g, lamps[i][0] - 2 * u, top - 40 * u, 0, lamps[i][0], top - 38 * u, 6.5 * u,
        [0, "#ffffff", 1, lamps[i][1]]);
      g.fill();
      g.strokeStyle = "#2b3136";
      g.lineWidth = 1.5 * u;
      g.stroke();
    }
    // the ammunition store
    var cs = Math.round(30 * u), crate = art.crate;
    var sx = cx + 96 * u, sy = top + 1 * u - cs;
    g.drawImage(crate, sx, sy);
    g.drawImage(crate, sx + cs + 2 * u, sy);
    g.drawImage(crate, sx + cs / 2 + 1 * u, sy - cs);
    return {
      c: o.c, x: Math.round(lay.platX - cx), y: Math.round(lay.deckY - top),
      storeX: lay.platX + 96 * u + cs, storeY: lay.deckY - cs * 1.5,
      lamps: [[lay.platX - deckW / 2 + 10 * u, lay.deckY - 38 * u], [lay.platX + deckW / 2 - 10 * u, lay.deckY - 38 * u]]
    };
  }

  function paintOctopus(closedEyes) {
    var u = S, w = 250 * u, h = 240 * u, o = mk(w, h), g = o.g, i;
    var cx = w / 2, hy = 80 * u;
    srand(77);
    var maxY = 0;
    function tentacle(i, back) {
      var s = i < 4 ? -1 : 1, spread = Math.abs(i - 3.5) / 3.5;
      var bx = cx + (i - 3.5) * 12 * u, by = hy + 34 * u;
      var heading = Math.PI / 2 - s * spread * 1.0;
      var len = (105 + spread * 45) * u * (back ? 0.92 : 1);
      var curl = 0.2 + sra(0, 0.08);
      var pts = turtle(bx, by, heading, len, 36, function (t) { return -s * (0.004 + curl * Math.pow(t, 4)); });
      for (var k = 0; k < pts.length; k++) maxY = Math.max(maxY, pts[k][1]);
      ribbon(g, pts, 24 * u, 4 * u);
      g.fillStyle = back ? grad(g, 0, by, 0, by + len, [0, "#9c3f90", 1, "#7a2c70"])
        : grad(g, 0, by, 0, by + len, [0, "#d160bf", 1, "#a8449c"]);
      g.fill();
      g.strokeStyle = "#66215e";
      g.lineWidth = 1.8 * u;
      g.stroke();
      if (back) return;
      for (k = 6; k < pts.length - 3; k += 3) {
        var a = pts[k - 1], b = pts[k + 1], dx = b[0] - a[0], dy = b[1] - a[1], d = Math.sqrt(dx * dx + dy * dy) || 1;
        var t = k / pts.length, off = (24 - 20 * t) * u * 0.32;
        var nx = -dy / d * s, ny = dx / d * s;
        ellipse(g, pts[k][0] + nx * off, pts[k][1] + ny * off, (3.8 - 2.4 * t) * u, (3.8 - 2.4 * t) * u);
        g.fillStyle = "#f6c0ea";
        g.fill();
        g.strokeStyle = "#b25aa6";
        g.lineWidth = 1 * u;
        g.stroke();
      }
    }
    tentacle(0, true);
    tentacle(7, true);
    tentacle(1, true);
    tentacle(6, true);
    tentacle(2, false);
    tentacle(5, false);
    tentacle(3, false);
    tentacle(4, false);
    // head
    g.beginPath();
    g.moveTo(cx - 58 * u, hy + 36 * u);
    g.bezierCurveTo(cx - 80 * u, hy - 10 * u, cx - 56 * u, hy - 66 * u, cx, hy - 66 * u);
    g.bezierCurveTo(cx + 56 * u, hy - 66 * u, cx + 80 * u, hy - 10 * u, cx + 58 * u, hy + 36 * u);
    g.quadraticCurveTo(cx, hy + 54 * u, cx - 58 * u, hy + 36 * u);
    g.closePath();
    g.fillStyle = rgrad(g, cx - 22 * u, hy - 34 * u, 4 * u, cx, hy, 78 * u, [0, "#f6a0e8", 0.5, "#cf5cbd", 1, "#8e3283"]);
    g.fill();
    g.strokeStyle = "#66215e";
    g.lineWidth = 2.2 * u;
    g.stroke();
    var spots = [[-30, -40, 7], [22, -48, 5], [40, -22, 6], [-44, -12, 4], [8, -30, 3.5], [-12, -54, 4]];
    for (i = 0; i < spots.length; i++) {
      ellipse(g, cx + spots[i][0] * u, hy + spots[i][1] * u, spots[i][2] * u, spots[i][2] * 0.8 * u);
      g.fillStyle = "rgba(255,205,245,0.5)";
      g.fill();
    }
    ellipse(g, cx - 24 * u, hy - 44 * u, 20 * u, 10 * u);
    g.fillStyle = "rgba(255,255,255,0.25)";
    g.fill();
    // eyes look towards the platform on the left
    for (var e = -1; e <= 1; e += 2) {
      var ex = cx + e * 24 * u, ey = hy + 4 * u;
      ellipse(g, ex, ey, 16 * u, 19 * u);
      g.fillStyle = "#ffffff";
      g.fill();
      g.strokeStyle = "#5a1f52";
      g.lineWidth = 2 * u;
      g.stroke();
      if (closedEyes) {
        ellipse(g, ex, ey, 16.5 * u, 19.5 * u);
        g.fillStyle = "#c052ae";
        g.fill();
        g.beginPath();
        g.arc(ex, ey + 2 * u, 12 * u, Math.PI * 0.15, Math.PI * 0.85);
        g.strokeStyle = "#5a1f52";
        g.lineWidth = 2.2 * u;
        g.stroke();
      } else {
        ellipse(g, ex - 5 * u, ey + 3 * u, 8.5 * u, 9.5 * u);
        g.fillStyle = "#1b1020";
        g.fill();
        ellipse(g, ex - 7.5 * u, ey - 1 * u, 3 * u, 3 * u);
        g.fillStyle = "#ffffff";
        g.fill();
      }
    }
    ellipse(g, cx - 44 * u, hy + 26 * u, 9 * u, 5 * u);
    g.fillStyle = "rgba(255,120,170,0.45)";
    g.fill();
    ellipse(g, cx + 44 * u, hy + 26 * u, 9 * u, 5 * u);
    g.fill();
    g.beginPath();
    g.arc(cx - 4 * u, hy + 28 * u, 8 * u, Math.PI * 0.15, Math.PI * 0.85);
    g.strokeStyle = "#5a1f52";
    g.lineWidth = 2.2 * u;
    g.stroke();
    return { c: o.c, ox: cx, foot: maxY + 5 * u, mouthX: -4 * u, mouthY: hy + 34 * u };
  }

  function paintPump() {
    var u = S, left = lay.pumpX - 70 * u, right = lay.stoneX + 34 * u;
    var gy = groundY(lay.pumpX), top = gy - 120 * u;
    var w = right - left, h = groundY(lay.stoneX) + 26 * u - top, o = mk(w, Math.max(h, gy + 26 * u - top)), g = o.g;
    var px = lay.pumpX - left, base = gy - top + 8 * u;
    // hose from the pump to the air stone, ribbed
    var sx = lay.stoneX - left, sy = lay.stoneY - top;
    g.beginPath();
    g.moveTo(px + 50 * u, base - 40 * u);
    g.bezierCurveTo(px + 90 * u, base - 44 * u, sx - 40 * u, sy + 14 * u, sx - 10 * u, sy + 6 * u);
    g.strokeStyle = "#3d5a4c";
    g.lineWidth = 9 * u;
    g.lineCap = "round";
    g.stroke();
    g.strokeStyle = "#6f9a82";
    g.lineWidth = 5 * u;
    g.setLineDash([3 * u, 4 * u]);
    g.stroke();
    g.setLineDash([]);
    // air stone
    ellipse(g, sx, sy, 22 * u, 12 * u);
    g.fillStyle = rgrad(g, sx - 6 * u, sy - 5 * u, 1, sx, sy, 22 * u, [0, "#c4c0b8", 1, "#6f6a63"]);
    g.fill();
    g.fillStyle = "rgba(50,45,40,0.6)";
    srand(55);
    for (var i = 0; i < 18; i++) {
      ellipse(g, sx + sra(-16, 16) * u, sy + sra(-7, 7) * u, 1.3 * u, 1.1 * u);
      g.fill();
    }
    // body of the pump
    var bx = px - 58 * u, by = base - 82 * u, bw = 110 * u, bh = 76 * u;
    ellipse(g, px, base + 4 * u, 70 * u, 10 * u);
    g.fillStyle = "rgba(0,25,35,0.35)";
    g.fill();
    roundRect(g, bx, by, bw, bh, 12 * u);
    g.fillStyle = grad(g, bx, by, bx, by + bh, [0, "#5aa3a0", 0.5, "#2f7370", 1, "#1d4a48"]);
    g.fill();
    g.strokeStyle = "#143533";
    g.lineWidth = 2.5 * u;
    g.stroke();
    for (i = 0; i < 4; i++) {
      roundRect(g, bx + 12 * u, by + 34 * u + i * 9 * u, 46 * u, 4 * u, 2 * u);
      g.fillStyle = "#143533";
      g.fill();
    }
    roundRect(g, bx + 8 * u, by + 8 * u, 44 * u, 16 * u, 3 * u);
    g.fillStyle = grad(g, 0, by + 8 * u, 0, by + 24 * u, [0, "#f3d98c", 1, "#b08a35"]);
    g.fill();
    g.fillStyle = "#6b5218";
    g.fillRect(bx + 14 * u, by + 14 * u, 32 * u, 2 * u);
    g.fillRect(bx + 14 * u, by + 18 * u, 22 * u, 2 * u);
    // pressure gauge
    var gx = bx + bw - 28 * u, gyy = by + 30 * u;
    ellipse(g, gx, gyy, 17 * u, 17 * u);
    g.fillStyle = grad(g, gx - 17 * u, gyy - 17 * u, gx + 17 * u, gyy + 17 * u, [0, "#f4f6f7", 1, "#8d979d"]);
    g.fill();
    ellipse(g, gx, gyy, 12.5 * u, 12.5 * u);
    g.fillStyle = "#fbfaf2";
    g.fill();
    g.strokeStyle = "#333";
    g.lineWidth = 1 * u;
    for (i = 0; i <= 6; i++) {
      var a = Math.PI * (0.8 + i * 0.233);
      g.beginPath();
      g.moveTo(gx + Math.cos(a) * 9 * u, gyy + Math.sin(a) * 9 * u);
      g.lineTo(gx + Math.cos(a) * 12 * u, gyy + Math.sin(a) * 12 * u);
      g.stroke();
    }
    g.strokeStyle = "#d33";
    g.lineWidth = 1.8 * u;
    g.beginPath();
    g.moveTo(gx, gyy);
    g.lineTo(gx + Math.cos(-0.6) * 10 * u, gyy + Math.sin(-0.6) * 10 * u);
    g.stroke();
    // valve wheel on top
    g.fillStyle = "#7c868c";
    g.fillRect(px - 4 * u, by - 14 * u, 8 * u, 16 * u);
    ellipse(g, px, by - 16 * u, 16 * u, 5 * u);
    g.strokeStyle = "#c0392b";
    g.lineWidth = 4 * u;
    g.stroke();
    g.beginPath();
    g.moveTo(px - 15 * u, by - 16 * u);
    g.lineTo(px + 15 * u, by - 16 * u);
    g.strokeStyle = "#a8321f";
    g.lineWidth = 2.5 * u;
    g.stroke();
    // feet
    g.fillStyle = "#1d2b2a";
    g.fillRect(bx + 10 * u, by + bh - 2 * u, 14 * u, 8 * u);
    g.fillRect(bx + bw - 24 * u, by + bh - 2 * u, 14 * u, 8 * u);
    return { c: o.c, x: Math.round(left), y: Math.round(top) };
  }

  function paintPaw(mirror) {
    var u = S, w = Math.ceil(190 * u), h = Math.ceil(H * 0.86), o = mk(w, h), g = o.g, i;
    if (mirror) {
      g.translate(w, 0);
      g.scale(-1, 1);
    }
    srand(99);
    var cx = w / 2, legW = 96 * u, pawW = 140 * u, pawH = 92 * u, pawTop = h - pawH;
    var l0 = cx - legW / 2, r0 = cx + legW / 2;
    function outline() {
      g.beginPath();
      g.moveTo(l0, 0);
      // fur tufts on the left edge
      for (var y = 0; y < pawTop; y += 16 * u) {
        g.lineTo(l0 - sra(2, 6) * u, y + 8 * u);
        g.lineTo(l0 + sra(0, 2) * u, y + 16 * u);
      }
      g.bezierCurveTo(l0 - 10 * u, pawTop + 10 * u, cx - pawW / 2, pawTop + 20 * u, cx - pawW / 2, h - pawH * 0.4);
      g.quadraticCurveTo(cx - pawW / 2, h - 6 * u, cx - pawW * 0.32, h - 6 * u);
      // four toes
      var tw = pawW * 0.64 / 4;
      for (var k = 0; k < 4; k++) {
        var tx = cx - pawW * 0.32 + k * tw;
        g.quadraticCurveTo(tx + tw / 2, h + 4 * u, tx + tw, h - 6 * u);
      }
      g.quadraticCurveTo(cx + pawW / 2, h - 6 * u, cx + pawW / 2, h - pawH * 0.4);
      g.bezierCurveTo(cx + pawW / 2, pawTop + 20 * u, r0 + 10 * u, pawTop + 10 * u, r0, pawTop);
      for (y = pawTop; y > 0; y -= 16 * u) {
        g.lineTo(r0 + sra(2, 6) * u, y - 8 * u);
        g.lineTo(r0 - sra(0, 2) * u, y - 16 * u);
      }
      g.lineTo(r0, 0);
      g.closePath();
    }
    outline();
    g.fillStyle = grad(g, cx - pawW / 2, 0, cx + pawW / 2, 0, [0, "#c8702a", 0.3, "#f1a24c", 0.55, "#f6b565", 1, "#b8621e"]);
    g.fill();
    g.save();
    g.clip();
    // tabby stripes reaching in from both edges
    g.fillStyle = "#b35c1c";
    for (var y = 40 * u; y < pawTop - 20 * u; y += 74 * u) {
      g.beginPath();
      g.moveTo(l0 - 10 * u, y);
      g.quadraticCurveTo(l0 + legW * 0.3, y + 6 * u, l0 + legW * 0.46, y + 14 * u);
      g.quadraticCurveTo(l0 + legW * 0.3, y + 16 * u, l0 - 10 * u, y + 22 * u);
      g.fill();
      g.beginPath();
      g.moveTo(r0 + 10 * u, y + 30 * u);
      g.quadraticCurveTo(r0 - legW * 0.3, y + 36 * u, r0 - legW * 0.42, y + 44 * u);
      g.quadraticCurveTo(r0 - legW * 0.3, y + 46 * u, r0 + 10 * u, y + 52 * u);
      g.fill();
    }
    g.fillStyle = grad(g, 0, pawTop - 60 * u, 0, h, [0, "rgba(255,235,200,0)", 0.5, "rgba(255,235,200,0.55)",
      1, "rgba(255,240,215,0.8)"]);
    g.fillRect(0, pawTop - 60 * u, w, pawH + 60 * u);
    // short hairs so the leg reads as fur and not as cloth
    g.lineWidth = 1.3 * u;
    g.lineCap = "round";
    for (i = 0; i < h / u * 1.1; i++) {
      var hx = sra(l0 - 4 * u, r0 + 4 * u), hy = sra(0, pawTop + 30 * u), lean = (hx - cx) / legW;
      g.beginPath();
      g.moveTo(hx, hy);
      g.lineTo(hx + lean * 5 * u, hy + sra(6, 11) * u);
      g.strokeStyle = sr() < 0.5 ? "rgba(140,70,20,0.35)" : "rgba(255,225,170,0.35)";
      g.stroke();
    }
    g.restore();
    outline();
    g.strokeStyle = "#7a3f12";
    g.lineWidth = 3 * u;
    g.stroke();
    // lines between the toes and the pink beans underneath
    var tw = pawW * 0.64 / 4;
    g.strokeStyle = "rgba(122,63,18,0.8)";
    g.lineWidth = 2.2 * u;
    for (i = 1; i < 4; i++) {
      var tx = cx - pawW * 0.32 + i * tw;
      g.beginPath();
      g.moveTo(tx, h - 6 * u);
      g.quadraticCurveTo(tx - 2 * u, h - 18 * u, tx + 1 * u, h - 26 * u);
      g.stroke();
    }
    for (i = 0; i < 4; i++) {
      ellipse(g, cx - pawW * 0.32 + (i + 0.5) * tw, h - 7 * u, tw * 0.3, 4 * u);
      g.fillStyle = "#f4a0b5";
      g.fill();
      g.strokeStyle = "#c96f86";
      g.lineWidth = 1.2 * u;
      g.stroke();
    }
    return { c: o.c, w: w, h: h };
  }

  function buildArt() {
    var u = S;
    art = {};
    art.m = Math.ceil(9 * u) + 3;
    art.amp1 = 5.2 * u;
    art.amp2 = 2.6 * u;
    var bg = paintBackground(W + 2 * art.m, art.m);
    art.bg = bg.c;
    art.dry = paintDry(bg, art.m).c;
    // paint it now: the filter is slow and would otherwise run in the first frame of the ending
    art.dry.getContext("2d").getImageData(0, 0, 1, 1);
    // most light shafts are baked into the water (the strips make them shimmer); two stay live and breathe
    art.bm = Math.ceil(22 * u);
    var live = function (i) { return i === 1 || i === 4; };
    bg.g.setTransform(1, 0, 0, 1, 0, 0);
    bg.g.drawImage(paintBeams(art.bm, function (i) { return live(i) ? 0.7 : 1; }, 1).c, art.m - art.bm, lay.surface);
    art.beams = sliced(paintBeams(art.bm, function (i) { return live(i) ? 1 : 0; }, 0.42).c, 32);
    art.period = Math.round(256 * u);
    art.surface = paintSurface(art.period).c;
    art.lid = paintLid(lay.lidH);
    art.gloss = sliced(paintGloss().c, 24);
    art.crateSize = Math.round(30 * u);
    art.crate = paintCrate(art.crateSize);
    art.sponge = paintSponge();
    art.star = paintStarfish();
    art.puff = paintPuff();
    art.bubbles = [];
    var radii = [2.5, 3.5, 4.5, 6, 7.5, 9.5, 12];
    for (var i = 0; i < radii.length; i++) art.bubbles.push(paintBubble(radii[i] * u));
    art.prop = [];
    for (i = 0; i < 4; i++) art.prop.push(paintPropeller(i * Math.PI / 4));
    art.boats = [];
    for (i = 0; i < BOATS.length; i++) art.boats.push(paintBoat(i));
    art.pine = paintPineapple();
    art.pine.s = sliced(art.pine.c, 16);
    art.plat = paintPlatform(Math.min(groundY(lay.platX - 128 * u), groundY(lay.platX + 128 * u)) + 4 * u);
    art.plat.s = sliced(art.plat.c, 16);
    art.octo = paintOctopus(false);
    art.octo.s = sliced(art.octo.c, 16);
    art.octoBlink = sliced(paintOctopus(true).c, 16);
    art.pump = paintPump();
    art.pump.s = sliced(art.pump.c, 16);
    art.paw = [paintPaw(false), paintPaw(true)];
    art.lampGlow = [paintGlowDot("#ff5a4a", 26 * u), paintGlowDot("#5aff7a", 26 * u)];
    var len = Math.round(W * 0.27);
    art.neon = [paintNeon(len, "#8ff3ff"), paintNeon(len, "#ff9ae4")];
    art.neonX = [Math.round(W * 0.16), Math.round(W * 0.57)];
  }

  // ---- scene ----

  function defaultSigns() {
    var out = [];
    for (var i = 0; i < BOATS.length; i++) {
      var s = (opts.signs && opts.signs[i]) || {};
      var lines = Array.isArray(s.lines) ? s.lines : [];
      out.push({
        lines: [lines[0] != null ? lines[0] : BOATS[i].name.charAt(0).toUpperCase() + BOATS[i].name.slice(1),
          lines[1] != null ? lines[1] : ""],
        href: s.href || ""
      });
    }
    return out;
  }

  function pickTarget(b) {
    var A = lay.area, best = null, bestScore = -1;
    for (var i = 0; i < 10; i++) {
      var px = rnd(A.x0, A.x1), py = rnd(A.y0, A.y1), near = Infinity;
      for (var k = 0; k < boats.length; k++) {
        var o = boats[k];
        if (o === b) continue;
        near = Math.min(near, Math.hypot(px - o.x, py - o.y), Math.hypot(px - o.tx, py - o.ty));
      }
      if (near === Infinity) near = 0;
      var score = near + 0.35 * Math.min(Math.hypot(px - b.x, py - b.y), W / 2);
      if (score > bestScore) {
        bestScore = score;
        best = [px, py];
      }
    }
    b.tx = best[0];
    b.ty = best[1];
    b.idle = 0;
    b.travel = 0;
  }

  function resetScene() {
    frame = 0;
    ending = false;
    endFrame = 0;
    closed = false;
    level = lay.surface;
    boats = [];
    queue = [];
    docked = null;
    bubbles = [];
    shots = [];
    crates = [];
    puffs = [];
    paw = null;
    pawWait = irnd(60 * 60, 180 * 60);
    blinkWait = irnd(120, 400);
    blinkT = 0;
    var A = lay.area;
    for (var i = 0; i < BOATS.length; i++) {
      var b = {
        i: i, x: A.x0 + (A.x1 - A.x0) * (i + 0.5) / BOATS.length, y: rnd(A.y0, A.y1), vx: 0, vy: 0, tx: 0, ty: 0,
        face: Math.random() < 0.5 ? 1 : -1, turnT: 0, ang: 0, wobble: 0, drift: 0,
        shots: 4, reload: irnd(5 * 60, 45 * 60), mode: "cruise", dockT: -1, idle: 0, travel: 0,
        prop: Math.random() * 4, rest: false, restX: 0, restY: 0, restAng: 0, puffT: irnd(0, 8)
      };
      b.tx = b.x;
      b.ty = b.y;
      boats.push(b);
    }
    for (i = 0; i < boats.length; i++) pickTarget(boats[i]);
    neon = [{ a: 1, next: irnd(120, 700), burst: 0 }, { a: 1, next: irnd(120, 700), burst: 0 }];
    // let the air stone have been running for a while already
    for (i = 0; i < 240; i++) stepBubbles(true);
  }

  function queueSlot(k) {
    var col = k % 3, row = Math.floor(k / 3);
    return [lay.dockX - (col + 1) * lay.boatL * 1.3, lay.dockY - 30 * S - row * 150 * S];
  }

  function spawnBubble(x, y, size, vy, amp) {
    bubbles.push({ x0: x, x: x, y: y, r: size, vy: vy, ph: Math.random() * 6.28, amp: amp, age: 0 });
  }

  function stepBubbles(warm) {
    var u = S;
    if (lay.stoneY > level + 10 * u) {
      if (Math.random() < 0.26) {
        var big = Math.random() < 0.12;
        spawnBubble(lay.stoneX + rnd(-10, 10) * u, lay.stoneY - 6 * u, big ? irnd(4, 6) : irnd(0, 3),
          rnd(1.0, 1.8) * u * (big ? 1.25 : 1), rnd(3, 9) * u);
      }
    }
    if (!warm) {
      var cy = groundY(lay.pineX) + art.pine.chimneyY;
      if (cy > level + 10 * u && Math.random() < 0.02) {
        spawnBubble(lay.pineX + art.pine.chimneyX + rnd(-3, 3) * u, cy, irnd(0, 2), rnd(0.8, 1.3) * u, rnd(2, 5) * u);
      }
    }
    for (var i = bubbles.length - 1; i >= 0; i--) {
      var b = bubbles[i];
      b.age++;
      b.vy *= 1.0015;
      b.y -= b.vy;
      var sway = Math.min(1, b.age / 120);
      b.x = b.x0 + Math.sin(b.ph + b.age * 0.055) * b.amp * sway;
      if (b.y < level + 3 * u) {
        if (!warm && b.r >= 3) puffs.push({ x: b.x, y: level + 3 * u, r0: 3 * u, r1: 12 * u, t: 0, dur: 14, a: 0.5 });
        bubbles.splice(i, 1);
      }
    }
  }

  function turnBoat(b, face) {
    if (b.face === face) return;
    b.face = face;
    b.turnT = TURN;
  }

  function hitBoat(b, dx, dy, strength, x, y) {
    b.wobble = 46;
    b.drift = 80;
    b.vx += dx * strength;
    b.vy += dy * strength;
    puffs.push({ x: x, y: y, r0: 8 * S, r1: 46 * S, t: 0, dur: 22, a: 0.9 });
    for (var i = 0; i < 6; i++) spawnBubble(x + rnd(-12, 12) * S, y + rnd(-8, 8) * S, irnd(0, 3), rnd(1, 2.2) * S, rnd(2, 6) * S);
  }

  function fire(b, t) {
    var u = S, sp = 6.2 * u;
    var sx = b.x + b.face * (lay.boatL / 2 + 8 * u), sy = b.y + 2 * u;
    var d = Math.hypot(t.x - sx, t.y - sy), time = d / sp;
    var px = t.x + t.vx * time * 0.5, py = t.y + t.vy * time * 0.5;
    var a = Math.atan2(py - sy, px - sx);
    shots.push({
      x: sx, y: sy, vx: Math.cos(a) * sp, vy: Math.sin(a) * sp, kind: Math.random() < 0.5 ? 0 : 1,
      rot: Math.random() * 6.28, spin: rnd(0.06, 0.16) * (Math.random() < 0.5 ? -1 : 1), from: b, to: t, life: 0
    });
    b.vx -= b.face * 0.9 * u;
    puffs.push({ x: sx, y: sy, r0: 4 * u, r1: 22 * u, t: 0, dur: 16, a: 0.7 });
  }

  function steerBoat(b) {
    var u = S;
    if (b.wobble > 0) b.wobble--;
    var motor = b.drift <= 0;
    if (b.drift > 0) b.drift--;
    if (b.turnT > 0) b.turnT--;
    var tx = b.tx, ty = b.ty;
    if (b.mode === "queue") {
      var slot = queueSlot(queue.indexOf(b));
      tx = slot[0];
      ty = slot[1];
    } else if (b.mode === "dock") {
      tx = lay.dockX;
      ty = lay.dockY;
      if (b.dockT >= 0) {
        dockStep(b);
        return;
      }
    }
    var dx = tx - b.x, dy = ty - b.y, d = Math.sqrt(dx * dx + dy * dy);
    if (motor && d > 0.5) {
      var a = 0.085 * u * Math.min(1, d / (140 * u));
      b.vx += dx / d * a;
      b.vy += dy / d * a;
    }
    // keep clear of the walls, the lid and the sand
    var A = lay.area;
    if (b.x < A.x0 - 40 * u) b.vx += 0.12 * u;
    if (b.x > A.x1 + 40 * u) b.vx -= 0.12 * u;
    if (b.y < A.y0 - 30 * u) b.vy += 0.12 * u;
    if (b.y > lay.dockY + 10 * u) b.vy -= 0.12 * u;
    b.vx *= 0.97;
    b.vy *= 0.97;
    b.x += b.vx;
    b.y += b.vy;
    b.travel++;
    if (b.mode === "cruise") {
      if (b.idle > 0) {
        if (--b.idle === 0) pickTarget(b);
      } else if (d < 24 * u || b.travel > 1500) {
        b.idle = irnd(20, 140);
      }
    } else if (b.mode === "dock" && d < 4 * u && Math.abs(b.vx) + Math.abs(b.vy) < 0.8 * u && motor) {
      b.dockT = 0;
      b.x = tx;
      b.y = ty;
      b.vx = b.vy = 0;
    }
    if (motor && b.turnT === 0) {
      if (b.vx > 0.3 * u && b.face < 0) turnBoat(b, 1);
      else if (b.vx < -0.3 * u && b.face > 0) turnBoat(b, -1);
    }
    if (b.mode === "dock" && d < 40 * u && b.turnT === 0 && motor) {
      // park facing the open water, away from the crate store
      if (b.face > 0 && Math.abs(b.vx) < 0.3 * u) turnBoat(b, -1);
    }
    var want = clamp(b.vy / u * 0.07 * b.face, -0.2, 0.2);
    b.ang += (want - b.ang) * 0.08;
    b.prop += 0.12 + Math.min(0.5, Math.hypot(b.vx, b.vy) / u * 0.1);
    if (motor && Math.hypot(b.vx, b.vy) > 1.4 * u && --b.puffT <= 0) {
      b.puffT = irnd(5, 10);
      spawnBubble(b.x - b.face * (lay.boatL / 2 + 12 * u), b.y + rnd(-4, 4) * u, 0, rnd(0.6, 1.1) * u, rnd(1, 3) * u);
    }
    if (b.mode === "cruise" && motor && b.shots > 0) {
      if (--b.reload <= 0) {
        var tgt = null, far = W * 0.42;
        for (var k = 0; k < boats.length; k++) {
          var o = boats[k];
          if (o === b || o.mode === "dock") continue;
          var ox = (o.x - b.x) * b.face, dist = Math.hypot(o.x - b.x, o.y - b.y);
          if (ox > 0 && dist > far) {
            far = dist;
            tgt = o;
          }
        }
        if (tgt && b.turnT === 0) {
          fire(b, tgt);
          b.shots--;
          if (b.shots > 0) b.reload = irnd(30 * 60, 240 * 60);
          else {
            b.mode = "queue";
            queue.push(b);
          }
        } else {
          b.reload = irnd(90, 330);
        }
      }
    }
  }

  function dockStep(b) {
    var u = S;
    b.x = lay.dockX;
    b.y = lay.dockY + Math.sin(b.dockT * 0.06) * 0.8 * u;
    b.vx = b.vy = 0;
    b.ang *= 0.9;
    if (b.turnT > 0) b.turnT--;
    b.prop += 0.03;
    for (var i = 0; i < CRATES; i++) {
      if (b.dockT === 30 + i * 56) {
        crates.push({ x0: art.plat.storeX, y0: art.plat.storeY, t: 0, dur: 52, boat: b, spin: rnd(-1, 1) });
      }
    }
    b.dockT++;
    if (b.dockT >= DOCK_FRAMES) {
      b.shots = 4;
      b.reload = irnd(30 * 60, 240 * 60);
      b.mode = "cruise";
      b.dockT = -1;
      b.vy = -2.4 * u;
      b.vx = -1.2 * u;
      docked = null;
      pickTarget(b);
    }
  }

  function separate() {
    var u = S, rx = lay.boatL * 1.25, ry = 150 * u;
    for (var i = 0; i < boats.length; i++) {
      for (var k = i + 1; k < boats.length; k++) {
        var a = boats[i], b = boats[k];
        var dx = b.x - a.x, dy = b.y - a.y, q = Math.hypot(dx / rx, dy / ry);
        if (q >= 1) continue;
        if (q < 0.001) {
          dx = 1;
          dy = 0;
          q = 0.001;
        }
        var d = Math.hypot(dx, dy), push = (1 - q) * 0.6 * u, nx = dx / d, ny = dy / d;
        var aFixed = a.mode === "dock" && a.dockT >= 0, bFixed = b.mode === "dock" && b.dockT >= 0;
        if (!aFixed) {
          a.vx -= nx * push * (bFixed ? 2 : 1);
          a.vy -= ny * push * (bFixed ? 2 : 1);
        }
        if (!bFixed) {
          b.vx += nx * push * (aFixed ? 2 : 1);
          b.vy += ny * push * (aFixed ? 2 : 1);
        }
      }
    }
  }

  function stepShots() {
    var u = S;
    for (var i = shots.length - 1; i >= 0; i--) {
      var s = shots[i];
      s.life++;
      s.rot += s.spin;
      if (ending) {
        s.vy += 0.12 * u;
        s.vx *= 0.98;
      } else if (s.to && s.life < 200) {
        // a gentle homing so that most throws land
        var want = Math.atan2(s.to.y - s.y, s.to.x - s.x), cur = Math.atan2(s.vy, s.vx), sp = Math.hypot(s.vx, s.vy);
        var diff = Math.atan2(Math.sin(want - cur), Math.cos(want - cur));
        cur += clamp(diff, -0.018, 0.018);
        s.vx = Math.cos(cur) * sp;
        s.vy = Math.sin(cur) * sp;
      }
      s.x += s.vx;
      s.y += s.vy;
      var gone = s.x < -60 * u || s.x > W + 60 * u || s.y < -60 * u || s.y > H + 60 * u || s.life > 420;
      if (!gone && !ending) {
        for (var k = 0; k < boats.length; k++) {
          var b = boats[k];
          if (b === s.from || b.mode === "dock") continue;
          if (Math.abs(s.x - b.x) < lay.boatL / 2 + 6 * u && Math.abs(s.y - b.y) < lay.boatH / 2 + 8 * u) {
            var sp2 = Math.hypot(s.vx, s.vy) || 1;
            hitBoat(b, s.vx / sp2, s.vy / sp2, 3.2 * u, s.x, s.y);
            gone = true;
            break;
          }
        }
      }
      if (gone) shots.splice(i, 1);
    }
  }

  function stepCrates() {
    for (var i = crates.length - 1; i >= 0; i--) {
      var c = crates[i];
      c.t++;
      if (c.t >= c.dur || ending) {
        if (!ending) puffs.push({ x: c.boat.x, y: c.boat.y, r0: 4 * S, r1: 20 * S, t: 0, dur: 12, a: 0.5 });
        crates.splice(i, 1);
      }
    }
  }

  function startPaw() {
    var cand = [];
    for (var i = 0; i < boats.length; i++) if (boats[i].mode !== "dock") cand.push(boats[i]);
    if (!cand.length) {
      pawWait = irnd(600, 1200);
      return;
    }
    var b = cand[irnd(0, cand.length - 1)];
    var side = b.x < W / 2 ? -1 : 1;
    paw = { phase: "down", t: 0, boat: b, side: side, x: b.x + side * (lay.boatL * 0.5 + 70 * S), y: -20 * S, hit: false, tilt: 0 };
  }

  function stepPaw() {
    var u = S;
    if (!paw) {
      if (!ending && --pawWait <= 0) startPaw();
      return;
    }
    var p = paw, b = p.boat;
    p.t++;
    if (ending && p.phase !== "up") {
      p.phase = "up";
      p.t = 0;
    }
    if (p.phase === "down") {
      var tx = b.x + p.side * (lay.boatL * 0.5 + 70 * u), ty = b.y + lay.boatH * 0.45;
      p.x += (tx - p.x) * 0.12;
      p.y += (ty - p.y) * 0.06;
      if (p.t > 80 || (Math.abs(ty - p.y) < 6 * u && p.t > 30)) {
        p.phase = "swipe";
        p.t = 0;
      }
    } else if (p.phase === "swipe") {
      p.x -= p.side * 9.5 * u;
      p.y += (b.y + lay.boatH * 0.45 - p.y) * 0.2;
      p.tilt = -p.side * 0.12 * Math.min(1, p.t / 8);
      if (!p.hit && (p.x - b.x) * p.side < lay.boatL * 0.5 + 40 * u) {
        p.hit = true;
        hitBoat(b, -p.side, -0.3, 11 * u, b.x + p.side * lay.boatL * 0.4, b.y);
      }
      if (p.t > 24) {
        p.phase = "up";
        p.t = 0;
      }
    } else {
      p.tilt *= 0.9;
      p.y -= Math.min(16, 2 + p.t * 0.25) * u;
      if (p.y < -30 * u) {
        paw = null;
        pawWait = irnd(60 * 60, 180 * 60);
      }
    }
  }

  function stepNeon() {
    for (var i = 0; i < neon.length; i++) {
      var n = neon[i];
      if (n.burst > 0) {
        n.burst--;
        if (frame % 3 === 0) n.a = Math.random() < 0.55 ? rnd(0.08, 0.45) : 1;
        if (n.burst === 0) n.a = 1;
      } else if (--n.next <= 0) {
        n.burst = irnd(8, 42);
        n.next = irnd(240, 1100);
      } else {
        n.a = 0.93 + Math.random() * 0.07;
      }
    }
  }

  function beginEnding() {
    ending = true;
    endFrame = 0;
    queue = [];
    docked = null;
    var order = boats.slice().sort(function (a, b) { return a.x - b.x; });
    for (var k = 0; k < order.length; k++) {
      var b = order[k];
      b.restX = W * (0.08 + 0.84 * (k + 0.5) / order.length);
      b.restAng = (Math.random() < 0.5 ? -1 : 1) * rnd(0.07, 0.15);
      b.restY = groundY(b.restX) - lay.boatH / 2 + 5 * S + Math.abs(b.restAng) * lay.boatL * 0.25;
      b.rest = false;
      b.mode = "sink";
      b.dockT = -1;
      b.turnT = 0;
    }
  }

  function sinkBoat(b) {
    var u = S;
    if (b.wobble > 0) b.wobble--;
    b.prop += b.rest ? 0 : 0.05;
    if (b.rest) {
      b.ang += (b.restAng - b.ang) * 0.12;
      b.x += (b.restX - b.x) * 0.12;
      return;
    }
    var wet = b.y > level;
    b.vy += wet ? 0.07 * u : 0.45 * u;
    if (wet && b.vy > 3.4 * u) b.vy *= 0.92;
    if (b.vy > 18 * u) b.vy = 18 * u;
    b.vx += (b.restX - b.x) * 0.006;
    b.vx *= 0.92;
    b.x += b.vx;
    b.y += b.vy;
    var sway = wet ? Math.sin(frame * 0.07 + b.i * 1.7) * 0.06 : 0;
    b.ang += (b.restAng * 0.6 + sway - b.ang) * 0.06;
    if (wet && frame % 6 === b.i % 6) spawnBubble(b.x + rnd(-20, 20) * u, b.y - 10 * u, irnd(0, 2), rnd(0.8, 1.6) * u, 3 * u);
    if (b.y >= b.restY) {
      b.y = b.restY;
      if (b.vy > 2.5 * u) {
        b.vy = -b.vy * 0.28;
        puffs.push({ x: b.x, y: b.restY + lay.boatH / 2, r0: 10 * u, r1: 40 * u, t: 0, dur: 18, a: 0.35 });
      } else {
        b.vy = 0;
        b.rest = true;
      }
    }
  }

  function allResting() {
    for (var i = 0; i < boats.length; i++) {
      var b = boats[i];
      if (!b.rest || Math.abs(b.x - b.restX) > 1.5 || Math.abs(b.ang - b.restAng) > 0.01) return false;
    }
    return true;
  }

  function stepScene() {
    frame++;
    if (ending) {
      endFrame++;
      level = Math.min(H, level + H * 0.0055);
    }
    stepNeon();
    stepBubbles(false);
    if (blinkT > 0) blinkT--;
    else if (--blinkWait <= 0) {
      blinkT = 9;
      blinkWait = irnd(150, 500);
    }
    if (!ending) {
      if (!docked && queue.length) {
        docked = queue.shift();
        docked.mode = "dock";
        docked.dockT = -1;
      }
      for (var i = 0; i < boats.length; i++) steerBoat(boats[i]);
      separate();
    } else {
      for (i = 0; i < boats.length; i++) sinkBoat(boats[i]);
    }
    stepShots();
    stepCrates();
    stepPaw();
    for (i = puffs.length - 1; i >= 0; i--) if (++puffs[i].t >= puffs[i].dur) puffs.splice(i, 1);
    if (ending && ((level >= H && allResting()) || endFrame >= 420)) finish();
  }

  // ---- drawing ----

  // A boat tilted by a whole number of angle steps, painted once on first use. Drawing a sprite rotated costs a
  // software canvas several times a plain copy, and the tilt changes slowly, so the few angles in use are kept.
  var ANG_STEP = 0.035, ANG_MAX = 7;
  function tilted(spr, face, k) {
    var key = (face > 0 ? "R" : "L") + k, hit = spr.rot[key];
    if (hit) return hit;
    var a = k * ANG_STEP, c = Math.cos(a), s = Math.sin(a);
    var xs = [-spr.ox, spr.w - spr.ox], ys = [-spr.oy, spr.h - spr.oy], x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (var i = 0; i < 2; i++) {
      for (var j = 0; j < 2; j++) {
        var rx = xs[i] * c - ys[j] * s, ry = xs[i] * s + ys[j] * c;
        x0 = Math.min(x0, rx);
        x1 = Math.max(x1, rx);
        y0 = Math.min(y0, ry);
        y1 = Math.max(y1, ry);
      }
    }
    var ox = Math.ceil(-x0) + 1, oy = Math.ceil(-y0) + 1, o = mk(ox + Math.ceil(x1) + 2, oy + Math.ceil(y1) + 2), g = o.g;
    g.translate(ox, oy);
    g.rotate(a);
    g.drawImage(face > 0 ? spr.R : spr.L, -spr.ox, -spr.oy);
    hit = spr.rot[key] = { c: o.c, ox: ox, oy: oy };
    return hit;
  }

  function drawBoat(g, b) {
    var spr = art.boats[b.i], face = b.face, sx = 1;
    if (b.turnT > 0) {
      var p = 1 - b.turnT / TURN;
      sx = Math.max(0.06, Math.abs(Math.cos(Math.PI * p)));
      if (p < 0.5) face = -face;
    }
    var ang = b.ang;
    if (b.wobble > 0) ang += Math.sin(b.wobble * 0.55) * 0.3 * (b.wobble / 46);
    var k = Math.round(ang / ANG_STEP), x = Math.round(b.x), y = Math.round(b.y);
    if (sx === 1 && Math.abs(k) <= ANG_MAX) {
      var t = tilted(spr, face, k);
      g.drawImage(t.c, x - t.ox, y - t.oy);
      ang = k * ANG_STEP;
    } else {
      var c0 = Math.cos(ang), s0 = Math.sin(ang);
      g.setTransform(c0 * sx, s0 * sx, -s0, c0, x, y);
      g.drawImage(face > 0 ? spr.R : spr.L, -spr.ox, -spr.oy);
    }
    var c = Math.cos(ang), s = Math.sin(ang), pf = art.prop[Math.floor(b.prop) & 3];
    g.setTransform(c * sx, s * sx, -s, c, x, y);
    g.drawImage(pf, -face * spr.propX - pf.width / 2, -pf.height / 2);
    g.setTransform(1, 0, 0, 1, 0, 0);
  }

  function draw() {
    var g = ctx, A = art, u = S, i;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.globalAlpha = 1;
    var lvl = Math.min(H, Math.round(level));
    if (lvl > 0) g.drawImage(A.dry, 0, 0, W, lvl, 0, 0, W, lvl);
    // the water, in strips rocked by two slow waves
    for (var y = 0; y < H; y += STRIP) {
      var t = y < lvl ? lvl : y, bot = Math.min(H, y + STRIP);
      if (bot <= t) continue;
      var sh = Math.round(A.amp1 * Math.sin(y * 0.0105 + frame * 0.023) + A.amp2 * Math.sin(y * 0.041 - frame * 0.051));
      g.drawImage(A.bg, A.m + sh, t, W, bot - t, 0, t, W, bot - t);
    }
    if (lvl < lay.surface + A.beams.height) {
      g.globalAlpha = 0.5 + 0.5 * Math.sin(frame * 0.013);
      blit(g, A.beams, -A.bm + Math.round(Math.sin(frame * 0.0061) * A.bm * 0.85), lay.surface, lvl);
      g.globalAlpha = 1;
    }

    // scenery on the sand
    var pine = A.pine;
    blit(g, pine.s, Math.round(lay.pineX - pine.ox), Math.round(groundY(lay.pineX) + 8 * u - pine.oy));
    blit(g, A.plat.s, A.plat.x, A.plat.y);
    if (docked && docked.dockT >= 0) {
      g.globalAlpha = 0.5 + 0.5 * Math.sin(frame * 0.15);
      for (i = 0; i < 2; i++) {
        var lg = A.lampGlow[i];
        g.drawImage(lg, Math.round(A.plat.lamps[i][0] - lg.width / 2), Math.round(A.plat.lamps[i][1] - lg.height / 2));
      }
      g.globalAlpha = 1;
    }
    var oc = A.octo, bob = Math.round(Math.sin(frame * 0.021) * 7 * u);
    blit(g, blinkT > 0 ? A.octoBlink : oc.s, Math.round(lay.octoX - oc.ox),
      Math.round(groundY(lay.octoX) - oc.foot - 6 * u + bob));
    blit(g, A.pump.s, A.pump.x, A.pump.y);

    for (i = 0; i < bubbles.length; i++) {
      var bb = bubbles[i], img = A.bubbles[bb.r];
      g.drawImage(img, Math.round(bb.x - img.width / 2), Math.round(bb.y - img.height / 2));
    }

    // crates flying from the store to the docked boat
    var cs = A.crateSize;
    for (i = 0; i < crates.length; i++) {
      var c = crates[i], p = c.t / c.dur, e = p * p * (3 - 2 * p);
      var cx = c.x0 + (c.boat.x - c.x0) * e, cy = c.y0 + (c.boat.y - c.y0) * e - Math.sin(Math.PI * p) * 110 * u;
      var sc = p > 0.75 ? 1 - (p - 0.75) * 2.6 : 1, rot = c.spin * p * 2.5;
      var co = Math.cos(rot) * sc, si = Math.sin(rot) * sc;
      g.setTransform(co, si, -si, co, cx, cy);
      g.drawImage(A.crate, -cs / 2, -cs / 2);
    }
    g.setTransform(1, 0, 0, 1, 0, 0);

    for (i = 0; i < boats.length; i++) drawBoat(g, boats[i]);
    g.setTransform(1, 0, 0, 1, 0, 0);

    if (docked && docked.dockT >= 0) {
      var spr = A.boats[docked.i], bw = 120 * u, bx0 = Math.round(docked.x - bw / 2);
      var by0 = Math.round(docked.y - spr.oy - 16 * u);
      g.fillStyle = "rgba(10,30,40,0.6)";
      g.fillRect(bx0 - 2 * u, by0 - 2 * u, bw + 4 * u, 12 * u);
      g.fillStyle = "#7fe08a";
      g.fillRect(bx0, by0, Math.round(bw * Math.min(1, docked.dockT / DOCK_FRAMES)), 8 * u);
      g.drawImage(A.crate, bx0 - cs * 0.6 - 6 * u, by0 - cs * 0.3, cs * 0.6, cs * 0.6);
    }

    for (i = 0; i < shots.length; i++) {
      var s = shots[i], si2 = s.kind ? A.star : A.sponge;
      var ca = Math.cos(s.rot), sa = Math.sin(s.rot);
      g.setTransform(ca, sa, -sa, ca, s.x, s.y);
      g.drawImage(si2, -si2.width / 2, -si2.height / 2);
    }
    g.setTransform(1, 0, 0, 1, 0, 0);
    for (i = 0; i < puffs.length; i++) {
      var pf = puffs[i], q = pf.t / pf.dur, r = pf.r0 + (pf.r1 - pf.r0) * Math.sqrt(q);
      g.globalAlpha = pf.a * (1 - q);
      g.drawImage(A.puff, pf.x - r, pf.y - r, r * 2, r * 2);
    }
    g.globalAlpha = 1;

    if (lvl < H) {
      var shift = Math.round(frame * 0.6) % A.period;
      g.drawImage(A.surface, shift, 0, W, A.surface.height, 0, lvl - Math.round(8 * u), W, A.surface.height);
    }

    if (paw) {
      var pw = A.paw[paw.side < 0 ? 0 : 1], ct = Math.cos(paw.tilt), st = Math.sin(paw.tilt);
      // pivot high above the screen so the tilt reads as a swinging leg
      var pivotY = paw.y - pw.h - 200 * u;
      g.setTransform(ct, st, -st, ct, paw.x, pivotY);
      g.drawImage(pw.c, -pw.w / 2, paw.y - pivotY - pw.h);
      g.setTransform(1, 0, 0, 1, 0, 0);
      if (paw.y > lvl) {
        g.globalAlpha = 0.6;
        g.drawImage(A.puff, paw.x - 60 * u, lvl - 10 * u, 120 * u, 22 * u);
        g.globalAlpha = 1;
      }
    }

    g.drawImage(A.lid.c, 0, 0);
    g.drawImage(A.lid.shadow, 0, lay.lidH);
    for (i = 0; i < 2; i++) {
      var nn = A.neon[i], nx = Math.round(A.neonX[i] - nn.gm), ny = Math.round(lay.lidH - nn.y - 2 * u);
      g.drawImage(nn.off, nx, ny);
      g.globalAlpha = neon[i].a;
      blit(g, nn.lit, nx, ny);
      g.globalAlpha = 1;
    }
    blit(g, A.gloss, 0, 0);
  }

  // ---- size ----

  // Repainting the artwork takes a few hundred milliseconds without a GPU, so while the window is being dragged
  // to a new size the old picture is simply stretched by the page, and the rebuild waits until the size has
  // held still for a moment.
  var SETTLE = 10;
  var wantW = 0, wantH = 0, settle = 0;
  function fitSize(force) {
    var w = Math.max(200, window.innerWidth | 0), h = Math.max(150, window.innerHeight | 0);
    if (!force) {
      if (w === W && h === H && cv.width === w && cv.height === h) return;
      if (w !== wantW || h !== wantH) {
        wantW = w;
        wantH = h;
        settle = SETTLE;
      }
      if (--settle > 0) return;
    }
    var fx = W ? w / W : 1, fy = H ? h / H : 1;
    W = w;
    H = h;
    cv.width = w;
    cv.height = h;
    S = Math.max(0.45, Math.min(W / 1920, H / 1080));
    lay = makeLayout();
    buildArt();
    if (force) return;
    for (var i = 0; i < boats.length; i++) {
      var b = boats[i];
      b.x *= fx;
      b.y *= fy;
      b.tx *= fx;
      b.ty *= fy;
      b.restX *= fx;
      b.restY *= fy;
    }
    if (ending) {
      for (i = 0; i < boats.length; i++) {
        boats[i].restY = groundY(boats[i].restX) - lay.boatH / 2 + 5 * S + Math.abs(boats[i].restAng) * lay.boatL * 0.25;
        if (boats[i].rest) boats[i].y = boats[i].restY;
      }
    }
    level *= fy;
    if (!ending) level = lay.surface;
    for (i = 0; i < bubbles.length; i++) {
      bubbles[i].x0 *= fx;
      bubbles[i].x *= fx;
      bubbles[i].y *= fy;
    }
    for (i = 0; i < shots.length; i++) {
      shots[i].x *= fx;
      shots[i].y *= fy;
    }
    for (i = 0; i < crates.length; i++) {
      crates[i].x0 = art.plat.storeX;
      crates[i].y0 = art.plat.storeY;
    }
    if (paw) {
      paw.x *= fx;
      paw.y *= fy;
    }
  }

  // ---- loop and events ----

  function tick(now) {
    var id = runId;
    rafId = requestAnimationFrame(tick);
    if (lastStamp < 0) {
      lastStamp = now;
      acc = STEP_MS;
    }
    var dt = now - lastStamp;
    lastStamp = now;
    if (dt < 0) dt = 0;
    if (dt > 250) dt = STEP_MS; // back from a hidden tab: carry on, do not race to catch up
    acc += dt;
    // a display faster than 60 Hz gets a new picture only when a 60 Hz step is due
    if (acc < STEP_MS * 0.75) return;
    fitSize(false);
    var t0 = performance.now(), n = 0;
    while (acc >= STEP_MS * 0.75 && n < 4 && live && id === runId) {
      stepScene();
      acc -= STEP_MS;
      n++;
    }
    if (n === 4) acc = 0;
    if (!live || id !== runId) return;
    draw();
    times.push(performance.now() - t0);
    if (times.length > KEEP_TIMES) times.splice(0, times.length - KEEP_TIMES);
  }

  function boatAt(x, y) {
    for (var k = boats.length - 1; k >= 0; k--) {
      var b = boats[k], spr = art.boats[b.i];
      if (x >= b.x - spr.ox && x <= b.x - spr.ox + spr.w && y >= b.y - spr.oy && y <= b.y - spr.oy + spr.h) return b;
    }
    return null;
  }

  function onClick(e) {
    if (!live || ending) return;
    var r = cv.getBoundingClientRect();
    var x = (e.clientX - r.left) * (cv.width / (r.width || cv.width));
    var y = (e.clientY - r.top) * (cv.height / (r.height || cv.height));
    var b = boatAt(x, y);
    if (b && signs[b.i] && signs[b.i].href) window.open(signs[b.i].href, "_blank");
  }


  function halt() {
    if (rafId) cancelAnimationFrame(rafId);
    rafId = 0;
    runId++;
    live = false;
    if (cv) cv.removeEventListener("click", onClick);
  }

  function finish() {
    halt();
    if (closed) return;
    closed = true;
    if (typeof opts.onClosed === "function") opts.onClosed();
  }

  function start(canvas, options) {
    halt();
    cv = canvas;
    ctx = cv.getContext("2d", { alpha: false }) || cv.getContext("2d");
    opts = options || {};
    signs = defaultSigns();
    W = H = 0;
    fitSize(true);
    resetScene();
    times = [];
    lastStamp = -1;
    acc = 0;
    live = true;
    cv.addEventListener("click", onClick);
    draw();
    rafId = requestAnimationFrame(tick);
  }

  function end() {
    if (!live || ending) return;
    beginEnding();
  }

  function debug() {
    if (!lay) return { frame: 0, boats: [], water: 0 };
    var span = H - lay.surface;
    return {
      frame: frame,
      boats: boats.map(function (b) {
        var state = ending ? (b.rest ? "rest" : "sink") : (b.drift > 0 || b.wobble > 0) ? "hit" : b.mode;
        return { x: Math.round(b.x), y: Math.round(b.y), shots: b.shots, state: state };
      }),
      // share of the tank still filled: 1 while the scene runs, 0 once drained
      water: lay ? Math.max(0, Math.min(1, (H - level) / span)) : 0,
      paw: paw ? paw.phase : null,
      projectiles: shots.length,
      crates: crates.length,
      bubbles: bubbles.length
    };
  }

  window.Aquarium = {
    start: start,
    end: end,
    stop: halt,
    running: function () { return live; },
    frameTimes: function () { return times.slice(); },
    debug: debug
  };
})();

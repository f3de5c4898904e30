// timeline.html: the page around the network recorder's data. Everything
// it needs is in the one file (no server, nothing fetched): the style, the
// script, and between the two halves below the data as one JSON object.
//
// The page draws one lane per station: its activity windows (a band), the
// frames it sent (coloured by their fate at the addressee), and what its
// receiver made of the others' frames: received, collided, CRC error; and
// a tick per console line. Hovering shows the frames and lines under the
// pointer. The wheel zooms around the pointer, a drag pans, the buttons
// set a span from the whole run down to a millisecond; #from=US&span=US in
// the address opens a given view. A kind of mark with
// more than a few thousand in view is drawn as one bar per few pixels,
// darker for more marks, so that a week stays as quick as a minute.
//
// For tests and scripts each lane carries its totals as data attributes
// (data-station, data-windows, data-tx, data-rx, data-collisions, data-crc,
// data-console), each drawn mark an SVG rect of class "mark KIND" (or "agg
// KIND" with data-n marks in it), and the body data-ready="1" once drawn.
#pragma once

namespace velkor::world {

inline constexpr const char *kTimelinePageHead = R"PAGE(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8"><title>velkor network timeline</title>
<style>
body{font:13px sans-serif;margin:8px;color:#222}
#bar{position:sticky;top:0;background:#fff;padding:4px 0;z-index:2}
#bar button{margin-right:3px}
#span{margin-left:10px;font-family:monospace}
body{overflow-x:hidden}
#axis{position:relative;height:18px;margin-left:110px;border-bottom:1px solid #999;font:11px monospace;overflow:hidden}
#axis span{position:absolute;top:2px;white-space:nowrap}
.lane{display:flex;border-bottom:1px solid #ddd;height:46px}
.lane .name{width:110px;flex:none;font-weight:bold;padding-top:14px}
.lane .name small{font-weight:normal;color:#666}
.lane svg{flex:1;height:46px;cursor:grab}
rect.win{fill:#dcecc8}
rect.tx{fill:#1f5fbf}rect.tx.f2{fill:#d03030}rect.tx.f3{fill:#999}rect.tx.f4{fill:#e08000}rect.tx.f5{fill:#88a}rect.tx.f6{fill:#000}
rect.rx{fill:#2a9d3a}rect.col{fill:#d03030}rect.crc{fill:#e08000}rect.con{fill:#7040a0}
rect.agg{opacity:.35}
#tip{position:fixed;display:none;background:#ffffe8;border:1px solid #aa9;padding:4px 6px;font:12px monospace;white-space:pre;z-index:3;max-width:70em;overflow:hidden}
#key span{margin-right:12px}#key i{display:inline-block;width:10px;height:10px;margin-right:3px}
</style></head>
<body data-ready="0">
<div id="bar"><button data-span="all">whole run</button><button data-span="86400e6">1 d</button><button data-span="3600e6">1 h</button><button data-span="60e6">1 min</button><button data-span="1e6">1 s</button><button data-span="1e3">1 ms</button>
<button data-pan="-0.5">&larr;</button><button data-pan="0.5">&rarr;</button><span id="span"></span>
<div id="key"><span><i style="background:#dcecc8"></i>window</span><span><i style="background:#1f5fbf"></i>sent, received by its addressee</span><span><i style="background:#d03030"></i>collided</span><span><i style="background:#999"></i>lost on the link</span><span><i style="background:#e08000"></i>CRC error</span><span><i style="background:#88a"></i>addressee not listening</span><span><i style="background:#2a9d3a"></i>received</span><span><i style="background:#7040a0"></i>console line</span></div></div>
<div id="axis"></div><div id="lanes"></div><div id="tip"></div>
<script id="data" type="application/json">)PAGE";

inline constexpr const char *kTimelinePageTail = R"PAGE(</script>
<script>
(function () {
  'use strict';
  var D = JSON.parse(document.getElementById('data').textContent);
  var NS = 'http://www.w3.org/2000/svg';
  var MIN_SPAN = 1e3, LIMIT = 3000, BIN = 3;
  var FATE = ['on the air', 'received', 'collided', 'lost on the link', 'CRC error', 'addressee not listening', 'cut short'];
  var v0 = 0, v1 = Math.max(D.end, MIN_SPAN);
  var lanesDiv = document.getElementById('lanes'), tip = document.getElementById('tip');
  var rows = [];
  function kindName(l) { return l.kind === 'node' ? 'node' : l.kind; }
  // Rows within a lane: windows behind everything, then sent, received
  // (and collisions, CRC errors), console ticks.
  var Y = { win: [2, 42], tx: [6, 10], rx: [19, 10], col: [19, 10], crc: [19, 10], con: [32, 8] };
  D.lanes.forEach(function (l, i) {
    var div = document.createElement('div');
    div.className = 'lane';
    div.dataset.station = l.id;
    div.dataset.kind = l.kind;
    div.dataset.windows = l.win.length / 2;
    div.dataset.tx = l.tx.length;
    div.dataset.rx = l.rx.length;
    div.dataset.collisions = l.col.length;
    div.dataset.crc = l.crc.length;
    div.dataset.console = l.ct.length;
    var name = document.createElement('div');
    name.className = 'name';
    name.innerHTML = '';
    name.appendChild(document.createTextNode(String(l.id) + ' '));
    var small = document.createElement('small');
    small.textContent = kindName(l) + (l.id === D.sink ? ' (sink)' : '');
    name.appendChild(small);
    var svg = document.createElementNS(NS, 'svg');
    div.appendChild(name);
    div.appendChild(svg);
    lanesDiv.appendChild(div);
    // Each kind of mark as sorted starts and durations.
    var kinds = {};
    var ws = [], wd = [];
    for (var k = 0; k < l.win.length; k += 2) { ws.push(l.win[k]); wd.push(l.win[k + 1]); }
    kinds.win = { s: ws, d: wd, ids: null };
    ['tx', 'rx', 'col', 'crc'].forEach(function (kind) {
      var s = [], d = [];
      l[kind].forEach(function (f) { s.push(D.fs[f]); d.push(D.fd[f]); });
      kinds[kind] = { s: s, d: d, ids: l[kind] };
    });
    kinds.con = { s: l.ct, d: null, ids: null };
    var maxd = {};
    Object.keys(kinds).forEach(function (k) {
      var m = 0, d = kinds[k].d;
      if (d) for (var j = 0; j < d.length; ++j) if (d[j] > m) m = d[j];
      maxd[k] = m;
    });
    rows.push({ lane: l, div: div, svg: svg, kinds: kinds, maxd: maxd, index: i });
  });
  function lowerBound(a, x) {
    var lo = 0, hi = a.length;
    while (lo < hi) { var mid = (lo + hi) >> 1; if (a[mid] < x) lo = mid + 1; else hi = mid; }
    return lo;
  }
  function width(row) { return Math.max(row.svg.getBoundingClientRect().width, 100); }
  function rect(svg, cls, x, y, w, h) {
    var r = document.createElementNS(NS, 'rect');
    r.setAttribute('class', cls);
    r.setAttribute('x', x.toFixed(1));
    r.setAttribute('y', y);
    r.setAttribute('width', Math.max(w, 1).toFixed(1));
    r.setAttribute('height', h);
    svg.appendChild(r);
    return r;
  }
  function timeText(us, step) {
    var neg = us < 0; if (neg) us = -us;
    var t = Math.floor(us), ms = Math.floor(t / 1e3) % 1e3, s = Math.floor(t / 1e6);
    if (D.epoch !== 0) {
      var d = new Date((D.epoch + t) / 1e3);
      var text = d.toISOString().slice(0, 19).replace('T', ' ');
      if (step < 1e6) text += '.' + String(ms).padStart(3, '0');
      if (step < 1e3) text += String(t % 1e3).padStart(3, '0');
      return text;
    }
    var day = Math.floor(s / 86400), hh = Math.floor(s / 3600) % 24, mm = Math.floor(s / 60) % 60, ss = s % 60;
    var out = (neg ? '-' : '') + (day > 0 ? day + 'd ' : '') + String(hh).padStart(2, '0') + ':' +
      String(mm).padStart(2, '0') + ':' + String(ss).padStart(2, '0');
    if (step < 1e6) out += '.' + String(ms).padStart(3, '0');
    if (step < 1e3) out += String(t % 1e3).padStart(3, '0');
    return out;
  }
  // A span as people say it: "7 d", "1.5 h", "90 s", "1.36 ms".
  function spanText(us) {
    var units = [[86400e6, 'd'], [3600e6, 'h'], [60e6, 'min'], [1e6, 's'], [1e3, 'ms'], [1, 'us']];
    for (var i = 0; i < units.length; ++i) {
      if (us >= units[i][0] || i === units.length - 1) return +(us / units[i][0]).toPrecision(4) + ' ' + units[i][1];
    }
    return '';
  }
  var STEPS = [1, 2, 5, 10, 20, 50, 100, 200, 500, 1e3, 2e3, 5e3, 1e4, 2e4, 5e4, 1e5, 2e5, 5e5,
    1e6, 2e6, 5e6, 1e7, 15e6, 3e7, 6e7, 12e7, 3e8, 6e8, 9e8, 18e8, 36e8, 72e8, 108e8, 216e8, 432e8, 864e8,
    1728e8, 6048e8, 12096e8, 25920e8];
  function drawAxis(w) {
    var axis = document.getElementById('axis');
    axis.textContent = '';
    var span = v1 - v0, step = STEPS[STEPS.length - 1];
    for (var i = 0; i < STEPS.length; ++i) if (STEPS[i] * w / span >= 140) { step = STEPS[i]; break; }
    for (var t = Math.ceil(v0 / step) * step; t <= v1; t += step) {
      var sp = document.createElement('span');
      sp.style.left = ((t - v0) / span * w).toFixed(0) + 'px';
      sp.textContent = timeText(t, step);
      axis.appendChild(sp);
    }
    document.getElementById('span').textContent = 'span ' + spanText(span) + '  from ' + timeText(v0, span / 10);
  }
  function drawRow(row, w) {
    var svg = row.svg, span = v1 - v0, scale = w / span;
    while (svg.firstChild) svg.removeChild(svg.firstChild);
    var drawn = 0;
    Object.keys(row.kinds).forEach(function (kind) {
      var m = row.kinds[kind], s = m.s, d = m.d, y = Y[kind];
      var lo = lowerBound(s, v0 - row.maxd[kind]), hi = lowerBound(s, v1 + 1);
      var j;
      if (hi - lo <= LIMIT) {
        for (j = lo; j < hi; ++j) {
          var dur = d ? d[j] : 0;
          if (s[j] + dur < v0) continue;
          var cls = 'mark ' + kind;
          if (kind === 'tx') cls += ' f' + D.ff[m.ids[j]];
          var x = (s[j] - v0) * scale;
          rect(svg, cls, x, y[0], kind === 'con' ? 1 : dur * scale, y[1]);
          ++drawn;
        }
      } else {
        // Frames sent keep their fate's colour: a bar per fate in a bin.
        var bins = new Map();
        for (j = lo; j < hi; ++j) {
          var b = Math.floor((s[j] - v0) * scale / BIN);
          var key = kind === 'tx' ? b * 8 + D.ff[m.ids[j]] : b * 8;
          bins.set(key, (bins.get(key) || 0) + 1);
        }
        var most = 1;
        bins.forEach(function (n) { if (n > most) most = n; });
        bins.forEach(function (n, key) {
          var b = Math.floor(key / 8);
          var r = rect(svg, 'agg ' + kind + (kind === 'tx' ? ' f' + (key % 8) : ''), b * BIN, y[0], BIN, y[1]);
          r.setAttribute('data-n', n);
          r.style.opacity = (0.25 + 0.75 * n / most).toFixed(2);
          ++drawn;
        });
      }
    });
    row.div.dataset.drawn = drawn;
  }
  function draw() {
    if (v1 - v0 < MIN_SPAN) { var c = (v0 + v1) / 2; v0 = c - MIN_SPAN / 2; v1 = c + MIN_SPAN / 2; }
    var w = rows.length ? width(rows[0]) : 800;
    drawAxis(w);
    rows.forEach(function (row) { drawRow(row, w); });
    document.body.dataset.ready = '1';
  }
  function setSpan(span) {
    if (span === 'all') { v0 = 0; v1 = Math.max(D.end, MIN_SPAN); } else {
      var c = (v0 + v1) / 2; v0 = c - span / 2; v1 = c + span / 2;
    }
    draw();
  }
  document.querySelectorAll('#bar button').forEach(function (b) {
    b.addEventListener('click', function () {
      if (b.dataset.span) setSpan(b.dataset.span === 'all' ? 'all' : Number(b.dataset.span));
      else { var p = Number(b.dataset.pan) * (v1 - v0); v0 += p; v1 += p; draw(); }
    });
  });
  function timeAt(row, clientX) {
    var box = row.svg.getBoundingClientRect();
    return v0 + (clientX - box.left) / box.width * (v1 - v0);
  }
  var drag = null;
  rows.forEach(function (row) {
    row.svg.addEventListener('wheel', function (e) {
      e.preventDefault();
      var t = timeAt(row, e.clientX), f = e.deltaY > 0 ? 1.25 : 0.8;
      v0 = t - (t - v0) * f; v1 = t + (v1 - t) * f;
      draw();
    }, { passive: false });
    row.svg.addEventListener('mousedown', function (e) { drag = { x: e.clientX, v0: v0, v1: v1, row: row }; });
    row.svg.addEventListener('mousemove', function (e) { if (!drag) showTip(row, e); });
    row.svg.addEventListener('mouseleave', function () { tip.style.display = 'none'; });
  });
  window.addEventListener('mousemove', function (e) {
    if (!drag) return;
    var box = drag.row.svg.getBoundingClientRect();
    var dt = (e.clientX - drag.x) / box.width * (drag.v1 - drag.v0);
    v0 = drag.v0 - dt; v1 = drag.v1 - dt;
    draw();
  });
  window.addEventListener('mouseup', function () { drag = null; });
  window.addEventListener('resize', draw);
  function frameText(f) {
    var type = D.ft[f] === 0 ? 'DATA' : D.ft[f] === 1 ? 'SYNC' : 'type ' + D.ft[f];
    var from = D.fl[f] >= 0 ? D.lanes[D.fl[f]].id : '?';
    return timeText(D.fs[f], 1) + '  ' + type + ' ' + D.flen[f] + ' B  ' + from + ' -> ' + D.fdst[f] +
      '  (' + (D.fd[f] / 1e3).toFixed(3) + ' ms, at ' + D.fdst[f] + ': ' + FATE[D.ff[f]] + ')';
  }
  function showTip(row, e) {
    var t = timeAt(row, e.clientX), box = row.svg.getBoundingClientRect();
    var slack = 4 / box.width * (v1 - v0), lines = [], l = row.lane;
    var k = row.kinds;
    ['tx', 'rx', 'col', 'crc'].forEach(function (kind) {
      var m = k[kind], lo = lowerBound(m.s, t - slack - row.maxd[kind]), hi = lowerBound(m.s, t + slack);
      for (var j = lo; j < hi && lines.length < 12; ++j) {
        if (m.s[j] + m.d[j] < t - slack) continue;
        lines.push((kind === 'tx' ? 'sent  ' : kind === 'rx' ? 'heard ' : kind === 'col' ? 'collided ' : 'CRC error ') + frameText(m.ids[j]));
      }
    });
    var lo = lowerBound(l.ct, t - slack), hi = lowerBound(l.ct, t + slack);
    for (var j = lo; j < hi && lines.length < 24; ++j) lines.push(timeText(l.ct[j], 1) + '  ' + l.cx[j]);
    var w = k.win, wi = lowerBound(w.s, t + 1) - 1;
    if (wi >= 0 && w.s[wi] + w.d[wi] >= t) lines.push('window ' + timeText(w.s[wi], 1) + ' for ' + (w.d[wi] / 1e6).toFixed(3) + ' s');
    if (!lines.length) { tip.style.display = 'none'; return; }
    tip.textContent = 'station ' + l.id + '\n' + lines.join('\n');
    tip.style.left = Math.min(e.clientX + 12, window.innerWidth - 400) + 'px';
    tip.style.top = (e.clientY + 14) + 'px';
    tip.style.display = 'block';
  }
  // A view to open at: timeline.html#from=US&span=US (microseconds since
  // power-up), for a link to a moment of the run.
  location.hash.slice(1).split('&').forEach(function (part) {
    var kv = part.split('='), v = Number(kv[1]);
    if (!isFinite(v)) return;
    if (kv[0] === 'from') { var span = v1 - v0; v0 = v; v1 = v + span; }
    if (kv[0] === 'span' && v > 0) v1 = v0 + v;
  });
  draw();
})();
</script>
</body></html>
)PAGE";

}  // namespace velkor::world

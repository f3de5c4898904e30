#!/usr/bin/env python3
"""timeline.html in headless Chromium: after its script ran, the page has a
lane per station and, at the whole run's view, one drawn mark per frame,
window, reception and console line, counted against the run's other files
(frames.pcap, events.csv, console.log, summary.csv).

Usage: test_timeline_page.py VELKOR_SIM SCENARIO WORKDIR
Exit 77 (skipped) when Chromium is not installed."""
import csv
import html.parser
import os
import shutil
import struct
import subprocess
import sys


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def pcap_frames(path):
    """The byte strings of a classic pcap file's records."""
    data = open(path, "rb").read()
    if struct.unpack_from("<I", data, 0)[0] != 0xA1B23C4D:
        fail(path + ": not a nanosecond pcap file")
    frames, at = [], 24
    while at + 16 <= len(data):
        kept = struct.unpack_from("<I", data, at + 8)[0]
        frames.append(data[at + 16:at + 16 + kept])
        at += 16 + kept
    return frames


class Lanes(html.parser.HTMLParser):
    """Each lane's data attributes and the classes of the marks in it."""

    def __init__(self):
        super().__init__()
        self.lanes, self.ready = [], None

    def handle_starttag(self, tag, attrs):
        a = dict(attrs)
        if tag == "body":
            self.ready = a.get("data-ready")
        elif tag == "div" and a.get("class") == "lane":
            self.lanes.append({"attrs": a, "marks": {}, "agg": 0})
        elif tag == "rect" and self.lanes:
            classes = a.get("class", "").split()
            self.lanes[-1].setdefault("rects", []).append(a)
            if classes and classes[0] == "mark":
                kind = classes[1]
                marks = self.lanes[-1]["marks"]
                marks[kind] = marks.get(kind, 0) + 1
            elif classes and classes[0] == "agg":
                self.lanes[-1]["agg"] += 1
                sums = self.lanes[-1].setdefault("agg_n", {})
                sums[classes[1]] = sums.get(classes[1], 0) + int(a["data-n"])


def draw(browser, work, page, view=""):
    """The page's DOM after its script ran."""
    dom = subprocess.run([browser, "--headless", "--no-sandbox", "--disable-gpu",
                          "--user-data-dir=" + os.path.join(work, "profile"),
                          "--window-size=1400,900", "--dump-dom",
                          "file://" + os.path.abspath(page) + view],
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=120)
    shutil.rmtree(os.path.join(work, "profile"), ignore_errors=True)
    if dom.returncode != 0:
        fail("chromium exited %d" % dom.returncode)
    parser = Lanes()
    parser.feed(dom.stdout)
    if parser.ready != "1":
        fail("the page's script did not finish drawing (data-ready %r)" % parser.ready)
    return parser


def simulate(sim, arguments, out):
    run = subprocess.run([sim] + arguments + ["--out", out], stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    if run.returncode != 0:
        fail("velkor-sim exited %d: %s" % (run.returncode, run.stderr))
    return os.path.join(out, "timeline.html")


def main():
    if len(sys.argv) != 4:
        fail("usage: test_timeline_page.py VELKOR_SIM SCENARIO WORKDIR")
    sim, scenario, work = sys.argv[1:]
    browser = chromium()
    if browser is None:
        print("chromium not installed (tools/install-deps.sh installs it): skipped")
        sys.exit(77)
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    out = os.path.join(work, "out")
    page = simulate(sim, ["--scenario", scenario, "--outputs", "console,pcap,events,summary,timeline"],
                    out)
    text = open(page, encoding="ascii").read()
    for fetch in ("http://", "https://", "src=", "<link"):
        if fetch in text.replace("http://www.w3.org/2000/svg", ""):
            fail("the page fetches something: " + fetch)
    parser = draw(browser, work, page)

    # The stations: the node, the sink (also the SYNC's sender), 3 and 4.
    stations = [int(l["attrs"]["data-station"]) for l in parser.lanes]
    if stations != [1, 2, 3, 4]:
        fail("lanes %s, not [1, 2, 3, 4]" % stations)
    lanes = {int(l["attrs"]["data-station"]): l for l in parser.lanes}

    # Sent: the frames of frames.pcap by their sender byte.
    sent = {}
    for frame in pcap_frames(os.path.join(out, "frames.pcap")):
        sent[frame[2]] = sent.get(frame[2], 0) + 1
    windows = sum(1 for row in csv.DictReader(open(os.path.join(out, "events.csv")))
                  if row["kind"] == "window_open")
    console = open(os.path.join(out, "console.log"), "rb").read().count(b"\n")
    summary = next(csv.DictReader(open(os.path.join(out, "summary.csv"))))
    heard, damaged = int(summary["frames_heard"]), int(summary["frames_damaged"])
    collided = int(summary["collisions"])
    if damaged == 0 or sent.get(4, 0) == 0 or console == 0:
        fail("the run does not show what it should (damaged %d, 4 sent %d)" % (damaged, sent.get(4, 0)))

    def check(station, kind, attribute, expected):
        lane = lanes[station]
        given = int(lane["attrs"]["data-" + attribute])
        drawn = lane["marks"].get(kind, 0)
        if given != expected or drawn != expected:
            fail("station %d, %s: %d in the data, %d drawn, not %d"
                 % (station, kind, given, drawn, expected))

    for station in (1, 2, 3, 4):
        check(station, "tx", "tx", sent.get(station, 0))
    check(1, "win", "windows", windows)
    check(1, "con", "console", console)
    check(1, "rx", "rx", heard - damaged)
    check(1, "crc", "crc", damaged)
    check(1, "col", "collisions", collided)
    check(3, "win", "windows", 0)
    check(3, "rx", "rx", 0)
    for l in parser.lanes:
        if l["agg"] != 0:
            fail("station %s: marks aggregated in a run this short" % l["attrs"]["data-station"])
    # A millisecond: the view from 0.2 ms after the start of the node's
    # first DATA frame (2 ms on the air) is all that frame.
    first = None
    data = open(os.path.join(out, "frames.pcap"), "rb").read()
    at = 24
    while at + 16 <= len(data):
        seconds, nanos, kept = struct.unpack_from("<III", data, at)
        frame = data[at + 16:at + 16 + kept]
        if len(frame) == 13 and frame[2] == 1 and frame[3] == 0:
            first = (seconds * 10**9 + nanos) // 1000
            break
        at += 16 + kept
    zoomed = draw(browser, work, page, "#from=%d&span=1000" % (first + 200))
    node = zoomed.lanes[0]
    tx = [r for r in node.get("rects", []) if r.get("class", "").startswith("mark tx")]
    if len(tx) != 1 or node["agg"] != 0:
        fail("1 ms into the node's first DATA frame: %d marks drawn, not the one frame" % len(tx))
    if float(tx[0]["x"]) > 0 or float(tx[0]["x"]) + float(tx[0]["width"]) < 1000:
        fail("the frame does not fill the 1 ms view: x %s width %s" % (tx[0]["x"], tx[0]["width"]))

    # A day of the default scenario: the sink hears more frames than are
    # drawn one by one; the bars it draws instead hold every one of them.
    day = os.path.join(work, "day")
    day_lanes = draw(browser, work, simulate(sim, ["--builtin", "default", "--outputs", "timeline"],
                                             day)).lanes
    sink = [l for l in day_lanes if l["attrs"]["data-station"] == "2"][0]
    total = int(sink["attrs"]["data-rx"])
    if sink["agg"] == 0 or sink["marks"].get("rx", 0) != 0:
        fail("a day at the sink (%d receptions) is not drawn as bars" % total)
    if sink.get("agg_n", {}).get("rx", 0) != total:
        fail("the sink's bars hold %d receptions, not %d" % (sink["agg_n"].get("rx", 0), total))
    if total < 4000 or sink["agg"] > 1400 // 3 * 5:
        fail("%d receptions in %d bars" % (total, sink["agg"]))
    print("timeline: lanes %s, node: %d windows, %d sent, %d heard, %d CRC errors, %d lines"
          % (stations, windows, sent.get(1, 0), heard - damaged, damaged, console))


main()

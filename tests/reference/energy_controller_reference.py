#!/usr/bin/env python3
"""An independent model of the node's energy store and duty-cycle controller,
checked bit for bit against the firmware's own (energy_controller_trace).

The chip has no FPU: every step of both is one IEEE operation, in single or
double precision. Python's float is a double; single precision is emulated
by rounding to the nearest float32 (struct '<f') after every operation.
For + - * / of two float32 operands the double result rounded once to
float32 is the correctly rounded float32 result (53 >= 2*24 + 2), so this is
exact, not an approximation.

  energy_controller_reference.py TRACE closed|drain CYCLES [--mutant NAME]

runs TRACE with the mode and the cycle count, recomputes every line and
stops at the first field that differs. --mutant swaps in one of the planted
mistakes below, to show that the comparison sees it (the run must then
fail).
"""
import argparse
import struct
import subprocess
import sys

_F32 = struct.Struct('<f')
_U32 = struct.Struct('<I')


def f32(x):
    """x rounded to the nearest float32 (ties to even), as a Python float."""
    return _F32.unpack(_F32.pack(x))[0]


def hexbits(x):
    return '%08x' % _U32.unpack(_F32.pack(x))[0]


# The harvest profile: one entry per ten one-minute cycles, 144 entries.
PROFILE = (
    1, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0, 0,
    0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 0, 0,
    0, 3, 0, 0, 2, 0, 1, 1, 1, 2, 3, 3,
    5, 9, 80, 80, 90, 90, 90, 95, 95, 130, 130, 135,
    135, 140, 140, 90, 145, 145, 145, 150, 60, 150, 155, 155,
    110, 160, 165, 140, 150, 130, 150, 145, 150, 120, 160, 155,
    150, 155, 135, 145, 140, 100, 135, 135, 135, 135, 130, 130,
    10, 15, 10, 15, 30, 35, 5, 8, 10, 10, 12, 14,
    3, 3, 3, 4, 4, 4, 5, 5, 5, 5, 5, 5,
    5, 6, 6, 10, 10, 12, 12, 12, 12, 12, 5, 5,
    5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10,
    2, 1, 9, 2, 8, 2, 2, 0, 0, 1, 0, 0,
)
assert len(PROFILE) == 144 and sum(PROFILE) == 6474

CAPACITY = 7948.8                      # compared and divided as a double
CAPACITY_STORED = f32(7948.8)          # 7948.7998046875
assert hexbits(CAPACITY_STORED) == '45f86666'
F_060 = f32(60.0)
F_1000 = f32(1000.0)
F_100 = f32(100.0)
F_MIN_DC = f32(0.04)
F_MAX_DC = f32(0.99)
F_TARGET = f32(0.65)

MUTANTS = ('feature-unclamped', 'step-single', 'harvest-single', 'divide-first')


class Store:
    def __init__(self, mutant):
        self.energy = f32(7381.0283203125)
        assert hexbits(self.energy) == '45e6a83a'
        self.index = 0
        self.count = 0
        self.mutant = mutant

    def level(self, duty_cycle):
        dc = f32(f32(float(duty_cycle)) / F_100)
        harvested = float(PROFILE[self.index])
        self.count = (self.count + 1) & 0xFF
        if self.count > 9:
            self.count = 0
            self.index = (self.index + 1) & 0xFF
            if self.index > 143:
                self.index = 0
        if self.mutant == 'harvest-single':
            harvested = f32(harvested * f32(0.66))
        else:
            harvested = f32(harvested * 0.66)
        asleep_share = f32(1.0 - dc)
        consumed = f32(dc * 45.7 + asleep_share * 0.0076)
        net = f32(harvested - consumed)
        if self.mutant == 'divide-first':
            change = f32(f32(net / F_1000) * F_060)
        else:
            change = f32(f32(net * F_060) / F_1000)
        self.energy = f32(self.energy + change)
        if self.energy > CAPACITY:
            self.energy = CAPACITY_STORED
        elif self.energy < 0.0:
            self.energy = 0.0
        return f32(self.energy / CAPACITY)


def dot(a, b):
    total = 0.0
    for x, y in zip(a, b):
        total = f32(total + f32(x * y))
    return total


class Controller:
    def __init__(self, mutant):
        start_level = f32(0.9285714)
        start_dc = f32(0.1)
        self.level = start_level
        self.params = [2.0, -1.0, 1.0]
        self.features = [start_level, start_dc, -F_TARGET]
        self.dc = start_dc
        self.smooth = start_dc
        self.real = start_dc
        self.mutant = mutant

    def decide(self, level):
        self.level = level
        norm = dot(self.features, self.features)
        if self.mutant == 'step-single':
            step = f32(f32(0.001) / norm)
        else:
            step = f32(0.001 / norm)
        error = f32(level - dot(self.features, self.params))
        gain = f32(step * error)
        limits = ((lambda p: p <= 0.0, 2.0), (lambda p: p >= 0.0, -1.0),
                  (lambda p: p <= 0.0, 1.0))
        for i, (crossed, start) in enumerate(limits):
            self.params[i] = f32(self.params[i] + f32(self.features[i] * gain))
            if crossed(self.params[i]):
                self.params[i] = start
        p0, p1, p2 = self.params
        numerator = f32(f32(F_TARGET - f32(p0 * level)) + f32(p2 * F_TARGET))
        raw = f32(numerator / p1)
        clamped = min(max(raw, F_MIN_DC), F_MAX_DC)
        self.dc = clamped
        kept = raw if self.mutant == 'feature-unclamped' else clamped
        self.features = [level, kept, -F_TARGET]
        self.smooth = f32(self.smooth + f32(clamped - self.smooth) * 0.0005)
        self.real = f32(f32(clamped * 0.5 + self.smooth * 0.5) * F_100)
        if not (4.0 <= self.real <= 99.0):
            return 4
        return int(self.real) & 0xFF


def expected_lines(mode, cycles, mutant):
    store = Store(mutant)
    controller = Controller(mutant)
    duty_cycle = 10
    for cycle in range(cycles):
        if mode == 'drain':
            duty_cycle = 99 if (cycle // 1440) % 12 < 8 else 0
        dc_in = duty_cycle
        level = store.level(dc_in)
        called = level > 0.0
        result = controller.decide(level) if called else 0
        if mode == 'closed':
            duty_cycle = result
        c = controller
        fields = [str(cycle), str(dc_in), hexbits(level), hexbits(store.energy),
                  str(store.index), str(store.count), '1' if called else '0', str(result),
                  hexbits(c.level)] + [hexbits(p) for p in c.params] + \
            [hexbits(f) for f in c.features] + [hexbits(c.dc), hexbits(c.smooth), hexbits(c.real)]
        yield fields, level


NAMES = ('cycle', 'dc_in', 'level', 'batt_energy', 'ph_index', 'ph_cnt', 'called', 'result',
         'B_cur', 'p0', 'p1', 'p2', 'f0', 'f1', 'f2', 'dc', 'dc_smooth', 'dc_real')


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('trace')
    parser.add_argument('mode', choices=('closed', 'drain'))
    parser.add_argument('cycles', type=int)
    parser.add_argument('--mutant', choices=MUTANTS)
    args = parser.parse_args()

    proc = subprocess.Popen([args.trace, args.mode, str(args.cycles)], stdout=subprocess.PIPE,
                            text=True)
    compared = 0
    emptied = 0
    full = 0
    was_empty = False
    for (want, level), got in zip(expected_lines(args.mode, args.cycles, args.mutant),
                                  proc.stdout):
        got = got.split()
        if got != want:
            proc.kill()
            proc.wait()
            for name, w, g in zip(NAMES, want, got):
                if w != g:
                    print('cycle %s: %s is %s in the firmware, %s in the reference'
                          % (want[0], name, g, w))
                    break
            else:
                print('cycle %s: line of %d fields, %d expected' % (want[0], len(got), len(want)))
            return 1
        compared += 1
        if level == 0.0 and not was_empty:
            emptied += 1
        was_empty = level == 0.0
        if level == 1.0:
            full += 1
    status = proc.wait()
    if status != 0 or compared != args.cycles:
        print('trace ended with status %d after %d of %d cycles' % (status, compared, args.cycles))
        return 1
    print('%d cycles equal to the bit (store ran empty %d times, at the cap %d cycles)'
          % (compared, emptied, full))
    return 0


if __name__ == '__main__':
    sys.exit(main())

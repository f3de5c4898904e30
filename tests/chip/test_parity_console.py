#!/usr/bin/env python3
"""The console comparison of the chip parity run: what the clock slack lets
through (a stamp one second later, at most N lines) and what it never does
(another text, two seconds, a line more, more lines than allowed)."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chip_parity  # noqa: E402

LOG = b"00:00:01 - Clock set\r\n08:15:08 - DATA TX to: 02\r\nPkt rxd - CRC Error\r\n"


class ConsoleSlack(unittest.TestCase):
    def test_cases(self):
        one_later = LOG.replace(b"08:15:08", b"08:15:09")
        cases = [
            ("identical", LOG, LOG, 0, 0, 0),
            ("one second later, allowed", LOG, one_later, 1, 0, 1),
            ("one second later, no slack", LOG, one_later, 0, 1, 0),
            ("one second earlier", one_later, LOG, 1, 0, 1),
            ("two seconds", LOG, LOG.replace(b"08:15:08", b"08:15:10"), 3, 1, 0),
            ("other text with the stamp", LOG,
             one_later.replace(b"to: 02", b"to: 03"), 3, 1, 0),
            ("line without a stamp", LOG, LOG.replace(b"CRC Error", b"CRC error"), 3, 1, 0),
            ("a line more", LOG, LOG + b"Clock set\r\n", 3, 1, 0),
            ("across midnight", b"23:59:59 - DATA TX to: 02\r\n",
             b"00:00:00 - DATA TX to: 02\r\n", 1, 0, 1),
            ("more lines than the slack", LOG + LOG,
             one_later + one_later, 1, 1, 0),
        ]
        for name, sim, chip, slack, failures, moved in cases:
            with self.subTest(name):
                got_failures, got_moved = chip_parity.compare_console(sim, chip, slack)
                self.assertEqual((len(got_failures), len(got_moved)), (failures, moved))


if __name__ == "__main__":
    unittest.main()

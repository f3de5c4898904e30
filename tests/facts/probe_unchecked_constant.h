// A register constant that no case of test_register_headers names: the
// coverage check must reject it.
#pragma once
#define PROBE_UNCHECKED_FLAG (0x1UL << 3)

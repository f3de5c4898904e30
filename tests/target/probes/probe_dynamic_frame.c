// Stack probe: a frame whose size is known only at run time (a variable
// length array). The stack analysis must reject it.
#include <stddef.h>

int main(void);
unsigned probeSum(size_t n);

volatile size_t probeLength = 8U;

unsigned probeSum(size_t n) {
  volatile unsigned values[n];
  unsigned sum = 0U;
  for (size_t i = 0U; i < n; ++i) {
    values[i] = (unsigned)i;
    sum += values[i];
  }
  return sum;
}

int main(void) {
  probeLength = probeSum(probeLength);
  for (;;) {
  }
}

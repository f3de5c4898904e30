// Stack probe: a recursive function on the path of main. The stack
// analysis must reject it, whatever its depth would be.
unsigned probeDepth(unsigned n);
int main(void);

volatile unsigned probeInput = 5U;

unsigned probeDepth(unsigned n) {
  // The frame is used after the call, so the recursion stays a recursion.
  volatile unsigned frame[2];
  frame[0] = n;
  if (n == 0U) {
    return 0U;
  }
  frame[1] = probeDepth(n - 1U);
  return frame[0] + frame[1];
}

int main(void) {
  probeInput = probeDepth(probeInput);
  for (;;) {
  }
}

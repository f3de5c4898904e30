/* A tiny Cortex-M3 program for the GDB server's end-to-end test: GDB loads
 * it into the test target, breaks in add_values, reads and changes its data
 * and lets it run to its end. The exit status is the sum of values[] less
 * 100: 0 as built, 1 after the test writes 41 into values[3]. */

int values[4] = {10, 20, 30, 40};
volatile int calls;
/* Set from GDB: the program spins until GDB interrupts it and clears this. */
volatile int spin;

int add_values(int count);
void run(void);

int add_values(int count) {
  int sum = 0;
  for (int i = 0; i < count; ++i) {
    sum += values[i];
  }
  ++calls;
  return sum;
}

/* The test target ends the run at a breakpoint instruction, with the exit
 * status in r0. */
static void exit_with(int status) {
  __asm volatile("mov r0, %0\n\tbkpt #0" : : "r"(status) : "r0");
}

void run(void) {
  while (spin) {
  }
  int total = add_values(4);
  exit_with(total - 100);
  for (;;) {
  }
}

/* Reset entry: a stack in RAM, then run(). */
__attribute__((naked, noreturn)) void _start(void) {
  __asm volatile(
      "ldr r0, =_stack_top\n\t"
      "mov sp, r0\n\t"
      "bl run\n\t"
      "b .\n\t"
      ".ltorg");
}

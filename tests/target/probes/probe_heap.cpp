// Footprint probe: a program that takes memory from the heap. The symbol
// check of the footprint report must reject its image.
#include <cstdlib>
#include <new>

volatile int *probeSink;

int main() {
  probeSink = static_cast<int *>(std::malloc(16));
  probeSink = new (std::nothrow) int(3);
  for (;;) {
  }
}

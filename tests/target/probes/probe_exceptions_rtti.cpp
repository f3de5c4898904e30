// Footprint probe, built with exceptions and RTTI on: the symbol check of
// the footprint report must reject its image.
#include <typeinfo>

struct ProbeBase {
  virtual ~ProbeBase() = default;
};
struct ProbeDerived : ProbeBase {};

ProbeBase *probeObject;
volatile const char *probeName;

int main() {
  try {
    if (probeObject != nullptr && dynamic_cast<ProbeDerived *>(probeObject) != nullptr) {
      throw 1;
    }
  } catch (int) {
    probeName = typeid(*probeObject).name();
  }
  for (;;) {
  }
}

// Debian's frei0r.h declares the interface without C linkage for C++; every file of the module
// and its tests takes it through here.
#pragma once

extern "C" {
#include <frei0r.h>
}

#pragma once
// Declared in the shim's windows.h.
#include <windows.h>

#pragma once
// Up the order, found on another layer's include path.
#include "up.h"

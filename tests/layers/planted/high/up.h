#pragma once
// Down the order: allowed.
#include "down.h"
#include <vector>

// Down the order, through high to low: allowed.
#include "down.h"
// A name that two layers hold.
#include "twice.h"

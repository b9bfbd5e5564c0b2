// Up the order, by a path that the compiler finds from here.
#include "../high/up.h"

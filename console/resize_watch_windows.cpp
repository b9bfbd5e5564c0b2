#include "resize_watch.h"

namespace zt461k {

// A console tells of no change of size: its width is read at each redraw.
resize_watch::resize_watch(std::function<void()>) {}

resize_watch::~resize_watch() = default;

} // namespace zt461k

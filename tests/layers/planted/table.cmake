# Two layers: high stands on low.
set(ZT_LAYERS low high)
set(ZT_LAYER_low low)
set(ZT_LAYER_high high low)

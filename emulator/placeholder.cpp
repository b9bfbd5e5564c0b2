namespace zt461k {}

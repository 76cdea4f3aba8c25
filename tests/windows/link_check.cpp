// The import library check of link_check.c, compiled as C++.
#include "link_check.c"

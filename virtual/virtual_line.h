// The test mode's backend: virtual peers on the virtual clock.
#pragma once
#include "hostline/line_backend.h"

extern const LineBackend virtual_line_backend;

// dumputil-ports' help text, in the words of its host
// (ports_usage_<platform>.cpp).
#pragma once

extern const char PORTS_USAGE[];

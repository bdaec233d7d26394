// A fresh driver between runs in one process. Linked by the tests and the
// fuzzers only.
#include "serial/com_port_test.h"

#include "serial/com_port.h"

void com_test_reset()
{
    receive_ring = ReceiveRing{};
    com_port = ComPortState{};
}

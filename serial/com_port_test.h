// Test control of the COM port driver.
#pragma once

// Back to the driver's state at program start: no port open, the ring and
// the port record empty. Touches no hardware; for a machine just restarted
// with vm_start.
void com_test_reset();

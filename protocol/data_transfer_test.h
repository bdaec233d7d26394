// Test control of the data transfer.
#pragma once

// Back to the transfer's state at program start: every sum and flag 0.
void transfer_test_reset();

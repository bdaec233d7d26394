// Test control of the load sequence.
#pragma once

// Back to the load sequence's state at program start: no versions known.
void load_test_reset();

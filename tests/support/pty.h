// A pseudo-terminal pair for tests of the host serial layer.
#pragma once
#include <string>

struct PtyPair {
    int master = -1;
    std::string slave_path;
    PtyPair();  // opens a new pair; the slave is not held open
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;
};

// Reads what is available on fd within timeout_ms, until count bytes came.
std::string read_for(int fd, size_t count, int timeout_ms);

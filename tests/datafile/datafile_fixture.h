// Small files written by the test itself into a fresh temporary folder.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One folder for the test program (fixture_dir), removed with its files at exit.
const std::string& datafile_temp_dir();

// Writes bytes into a new file in that folder and returns its path.
std::string datafile_write(const std::string& name, const std::vector<uint8_t>& bytes);

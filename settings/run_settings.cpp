/*
 * Defines the run's settings, all zero at start, and the rate names.
 */
#include "settings/run_settings.h"

RunSettings run_settings;

const char* const RATE_TEXT[5] = {"", "28.8", "38.4", "57.6", "115.2"};

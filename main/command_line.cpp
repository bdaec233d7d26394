#include "main/run_settings.h"

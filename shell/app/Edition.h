// The edition type lives with the server core; the windows include it here.
#pragma once

#include "shell/core/Edition.h"

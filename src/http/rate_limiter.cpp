#include "http/rate_limiter.h"

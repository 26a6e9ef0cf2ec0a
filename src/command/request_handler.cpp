#include "command/request_handler.h"

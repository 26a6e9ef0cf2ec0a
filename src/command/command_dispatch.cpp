#include "command/command_dispatch.h"

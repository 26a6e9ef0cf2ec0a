#include "command/signature.h"

#include "app/parent_channel.h"

// The parent library: start the program, read its lines, answer its commands, restart it,
// stop it. See docs/integration.md.
#pragma once

#include "autologin/parent/command.h"
#include "autologin/parent/process.h"
#include "autologin/parent/supervisor.h"

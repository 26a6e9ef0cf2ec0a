// The program a desktop client starts as its child: a local HTTPS server on the first
// free port of a fixed list, with the parent's verdicts read from standard input.
#include <vector>

#include "app/parent_channel.h"
#include "server/server.h"

int main() {
    {
        // A failure to set up TLS is not caught: without credentials there is nothing to run.
        autologin::Server server(&autologin::relay_command);
        {
            const std::vector<int> kServerPorts{13337, 23337, 33337};
            server.start(kServerPorts);
        }
        autologin::run_verdict_loop();
    }
    return 0;
}

// The program a desktop client starts as its child: a local HTTPS server on the first
// free port of a fixed list, with the parent's verdicts read from standard input.
#include <csignal>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#endif

#include "app/parent_channel.h"
#include "server/server.h"

int main() {
#ifdef SIGPIPE
    // A parent that stops reading our output must not kill us with SIGPIPE while a client
    // is being served: the write fails quietly, and "exit" or end of input still stops us.
    // (Windows has no SIGPIPE.)
    std::signal(SIGPIPE, SIG_IGN);
#endif
#ifdef __GLIBC__
    // glibc gives each thread that allocates an arena of its own. Only the server's I/O
    // thread allocates more than a little, so a second arena would only hold a second set
    // of free blocks: one arena keeps the first connection's transient memory in the pages
    // that start-up already touched (about 16 KiB less resident memory).
    mallopt(M_ARENA_MAX, 1);
#endif
#ifdef _WIN32
    // Text-mode input on Windows ends at a Ctrl-Z byte and rewrites line ends before we see
    // them. Read the bytes as they come, as on Linux: the verdict loop drops the CR of a CR LF
    // itself. Standard output stays in text mode, so each line goes out ending in CR LF.
    _setmode(_fileno(stdin), _O_BINARY);
#endif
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

/*
 * The library's server as a Windows host runs it, for a client on the other
 * side: serves PORT for at most SECONDS (or until it is ended), printing
 * "serving" once it listens.
 *
 *   serve_host PORT SECONDS [--cleanup-only]
 *
 * With --cleanup-only the host ends the server by linkrate_cleanup() alone,
 * while its connections are open, as a host that unloads the library does;
 * then it initialises the library again, lets it make sockets of its own
 * (pings to the port no longer served), prints "cleaned" and lives 10 s more.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tarnwell/linkrate.h>
#include <windows.h>

int main(int argc, char** argv) {
    int cleanup_only = argc == 4 && strcmp(argv[3], "--cleanup-only") == 0;
    if (argc != 3 && !cleanup_only) {
        fprintf(stderr, "usage: serve_host PORT SECONDS [--cleanup-only]\n");
        return 2;
    }
    int port = atoi(argv[1]);
    if (linkrate_init() != 0 || linkrate_start_server(port) != 0) {
        fprintf(stderr, "serve_host: %s\n", linkrate_last_error());
        return 1;
    }
    printf("serving\n");
    fflush(stdout);
    Sleep((DWORD)atoi(argv[2]) * 1000u);
    if (cleanup_only) {
        linkrate_cleanup();
        linkrate_init();
        for (int i = 0; i < 4; ++i) linkrate_ping("127.0.0.1", port, 1);
        printf("cleaned\n");
        fflush(stdout);
        Sleep(10000);
    } else {
        linkrate_stop_server();
    }
    linkrate_cleanup();
    return 0;
}

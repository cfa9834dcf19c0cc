/*
 * A host that loads the library by its full path, as a plug-in host does,
 * and takes every function from the loaded DLL: a full LAN run against
 * PORT on 127.0.0.1, then the internet run against URL, each record printed.
 * Exits 0 when both measured.
 *
 *   path_host DLL_PATH PORT URL
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

typedef int (*init_fn)(void);
typedef void (*cleanup_fn)(void);
typedef int (*run_all_fn)(const char*, int, int);
typedef int (*internet_fn)(const char*);
typedef const char* (*text_fn)(void);

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: path_host DLL_PATH PORT URL\n");
        return 2;
    }
    HMODULE dll = LoadLibraryA(argv[1]);
    if (dll == NULL) {
        fprintf(stderr, "path_host: LoadLibrary(%s) failed with error %lu\n", argv[1],
                (unsigned long)GetLastError());
        return 1;
    }
    init_fn init = (init_fn)(void (*)(void))GetProcAddress(dll, "linkrate_init");
    cleanup_fn cleanup = (cleanup_fn)(void (*)(void))GetProcAddress(dll, "linkrate_cleanup");
    run_all_fn run_all = (run_all_fn)(void (*)(void))GetProcAddress(dll, "linkrate_run_all");
    internet_fn internet =
        (internet_fn)(void (*)(void))GetProcAddress(dll, "linkrate_internet_run");
    text_fn json = (text_fn)(void (*)(void))GetProcAddress(dll, "linkrate_result_json");
    text_fn last_error = (text_fn)(void (*)(void))GetProcAddress(dll, "linkrate_last_error");
    if (!init || !cleanup || !run_all || !internet || !json || !last_error) {
        fprintf(stderr, "path_host: an exported function is missing\n");
        return 1;
    }
    int failed = 0;
    init();
    if (run_all("127.0.0.1", atoi(argv[2]), 500) != 0) {
        fprintf(stderr, "path_host: LAN: %s\n", last_error());
        failed = 1;
    }
    printf("lan %s\n", json());
    if (internet(argv[3]) != 0) {
        fprintf(stderr, "path_host: internet: %s\n", last_error());
        failed = 1;
    }
    printf("internet %s\n", json());
    failed |= strstr(json(), "\"phase\":\"complete\"") == NULL;
    cleanup();
    return failed;
}

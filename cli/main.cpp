// linkrate: the command-line host of the tarnwell-linkrate library.
#include <curl/curl.h>

#include <clocale>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "base/exit_status.h"
#include "capacity/command.h"
#include "command_line.h"
#include "history/command.h"
#include "kinds/kinds.h"
#include "measure/commands.h"
#include "measure/record.h"
#include "monitor/command.h"
#include "process/interrupt.h"
#include "process/test_lock.h"
#include "store/store.h"
#include "system/system.h"

using namespace linkrate_cli;

namespace {

constexpr const char* kCliVersion = LINKRATE_CLI_VERSION;

// The program's own copy of the HTTP library, for its probes and its
// diagnosis: a static build links one into the program and another into the
// library. Started before any thread, and ended after every handle of the
// program's has gone.
class HttpLibrary {
public:
    HttpLibrary() { curl_global_init(CURL_GLOBAL_ALL); }
    ~HttpLibrary() { curl_global_cleanup(); }
    HttpLibrary(const HttpLibrary&) = delete;
    HttpLibrary& operator=(const HttpLibrary&) = delete;
};

int run(const Invocation& what) {
    if (what.command == Command::serve) {
        set_interrupt_mode(InterruptMode::serve, !what.out.quiet);
        return run_serve(what.port, what.out);
    }
    const bool keeps_history =
        what.record || what.command == Command::history || what.command == Command::monitor;
    if (keeps_history && store::history_unavailable()) {
        std::fprintf(stderr, "linkrate: %s\n", store::history_unavailable());
        return kExitUsage;
    }
    if (what.command == Command::history) {
        return run_history(what.history, what.store_path, what.out);
    }
    set_interrupt_mode(InterruptMode::test, !what.out.quiet);
    if (what.command == Command::monitor) {
        return run_monitor_command(what.monitor, what.store_path, what.no_wait, kCliVersion);
    }
    // The store is opened before the run: one that cannot be written costs
    // no test.
    std::unique_ptr<Recorder> recorder;
    if (what.record) {
        const bool demo = what.command == Command::demo;
        recorder = Recorder::open(what.store_path, kind_recorded_by(what.command).name,
                                  demo ? "demo" : what.given_target, kCliVersion);
        if (!recorder) return kExitStoreFailed;
    }
    // One test at a time on the machine: taken for the test alone, after the
    // store is open.
    sys::MachineLock lock;
    if (const int status = take_test_lock_or_status(lock, what.no_wait); status != 0) {
        return status;
    }
    switch (what.command) {
        case Command::lan:
            return run_lan(what.lan_test, what.endpoint, what.count_or_duration, what.out,
                           recorder.get());
        case Command::internet:
            return run_internet(what.url, what.out, recorder.get());
        case Command::demo:
            return run_demo(what.count_or_duration, what.out, recorder.get());
        case Command::capacity:
            return run_capacity(what.url, what.parallel, what.max_seconds, what.out);
        case Command::serve:
        case Command::history:
        case Command::monitor:
            break;
    }
    return kExitFailed;
}

int run_program(int argc, char** argv) {
    // First, so that a signal during the start-up is taken like any other.
    install_interrupt_handler();
    std::vector<std::string> args = sys::program_arguments(argc, argv);
    std::vector<char*> utf8_argv;
    utf8_argv.reserve(args.size() + 1);
    for (std::string& arg : args) utf8_argv.push_back(arg.data());
    utf8_argv.push_back(nullptr);
    const Parsed parsed =
        parse_command_line(static_cast<int>(args.size()), utf8_argv.data(), kCliVersion);
    return parsed.invocation ? run(*parsed.invocation) : parsed.status;
}

}  // namespace

int main(int argc, char** argv) {
    // The character type of the user's locale, as the arguments were typed
    // in: the program's own HTTP library reads a host name's letters by it
    // (the library itself takes UTF-8 whatever the locale).
    std::setlocale(LC_CTYPE, "");
    int status = kExitFailed;
    {
        const HttpLibrary http;
        try {
            status = run_program(argc, argv);
        } catch (const std::exception& e) {
            // Out of memory, or output that could not be written: said, not aborted.
            std::fprintf(stderr, "linkrate: %s\n", e.what());
        }
    }
    wound_down();
    return status;
}

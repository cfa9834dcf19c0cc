// The command line: the program's sub-commands put together, parsed, and
// handed to their family's checks. Help, version and usage errors are
// printed here.
#include "command_line.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <memory>
#include <vector>

#include "args/help_format.h"
#include "args/usage.h"
#include "base/exit_status.h"
#include "capacity/command_line.h"
#include "measure/command_line.h"
#include "monitor/command_line.h"
#include "store/store.h"
#include "system/system.h"
#include "tarnwell/linkrate.h"

namespace linkrate_cli {
namespace {

// What a failed parse says. Words the program did not take come first, in the
// order they were typed (CLI11 lists them last to first, and reports a
// missing sub-command before an unknown option).
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& error) {
    const std::vector<std::string> extras = app.remaining(true);
    if (extras.empty()) return error.what();
    std::string words;
    for (const std::string& word : extras) words += (words.empty() ? "" : " ") + word;
    return fmt::format("{} not expected: {}",
                       extras.size() == 1 ? "this argument was" : "these arguments were", words);
}

Parsed usage_error(const std::string& message) {
    fmt::print(stderr, "linkrate: {}\nRun 'linkrate --help' for usage.\n", message);
    return Parsed{kExitUsage};
}

// The output options as every sub-command reads them: a --csv-header asks
// for --csv too, and no two formats at once.
void settle_output(OutputOptions& out, bool no_loaded) {
    if (out.csv_header) out.csv = true;
    if (out.csv_all_header) out.csv_all = true;
    out.loaded = !no_loaded;
    if (int(out.json) + int(out.csv) + int(out.json_all) + int(out.csv_all) > 1) {
        throw UsageError{"--json, --csv, --json-all and --csv-all exclude each other"};
    }
}

Invocation of(const MeasureRequest& test, const OutputOptions& out) {
    Invocation what;
    what.command = test.command;
    what.out = out;
    what.endpoint = test.endpoint;
    what.port = test.port;
    what.url = test.url;
    what.count_or_duration = test.count_or_duration;
    what.lan_test = test.lan_test;
    what.record = test.record;
    what.store_path = test.store_path;
    what.given_target = test.given_target;
    what.no_wait = test.no_wait;
    return what;
}

Invocation of(const CapacityRequest& capacity, const OutputOptions& out) {
    Invocation what;
    what.command = Command::capacity;
    what.out = out;
    what.url = capacity.url;
    what.parallel = capacity.parallel;
    what.max_seconds = capacity.max_seconds;
    what.no_wait = capacity.no_wait;
    return what;
}

Invocation of(const HistoryRequest& history, const std::string& store_path,
              const OutputOptions& out) {
    Invocation what;
    what.command = Command::history;
    what.out = out;
    what.store_path = store_path;
    what.history = history;
    return what;
}

Invocation of(const MonitorRequest& monitor, const OutputOptions& out) {
    Invocation what;
    what.command = Command::monitor;
    what.out = out;
    what.store_path = monitor.store_path;
    what.no_wait = monitor.no_wait;
    what.monitor = monitor.options;
    return what;
}

}  // namespace

Parsed parse_command_line(int argc, char** argv, const char* version) {
    CLI::App app{
        "linkrate: network speed tests on a LAN (against a built-in server) and "
        "across the internet (against an HTTP speed-test server).",
        "linkrate"};
    // Before the sub-commands, which take their parent's formatter.
    app.formatter(std::make_shared<WrappingFormatter>(help_width(sys::stdout_columns())));
    app.set_version_flag("-V,--version",
                         fmt::format("linkrate {} (library {})", version, linkrate_version()));
    app.require_subcommand(1);
    app.footer(exit_statuses_help(store::history_unavailable() == nullptr,
                                  {sys::interrupt_statuses_help(), sys::interrupt_event_name()}));

    OutputOptions out;
    bool no_loaded = false;
    add_output_options(&app, out, no_loaded);

    // The sub-commands in the order the help lists them.
    MeasureCommandLine tests(out, no_loaded);
    CapacityCommandLine capacity(out);
    HistoryCommandLine history(out);
    MonitorCommandLine monitor(out);
    tests.add_tests(app);
    capacity.add(app);
    tests.add_demo(app);
    history.add(app);
    monitor.add(app);

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return Parsed{kExitUsage};
    }
    // The first word that is not an option names the sub-command.
    if (argv[1][0] != '-' &&
        app.get_subcommands([&](const CLI::App* c) { return c->check_name(argv[1]); }).empty()) {
        fmt::print(stderr, "linkrate: unknown sub-command '{}'\nRun 'linkrate --help' for usage.\n",
                   argv[1]);
        return Parsed{kExitUsage};
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        return Parsed{app.exit(e)};
    } catch (const CLI::ParseError& e) {
        return usage_error(parse_error_text(app, e));
    }

    try {
        settle_output(out, no_loaded);
        if (tests.parsed()) return Parsed{of(tests.finish(), out)};
        if (capacity.parsed()) return Parsed{of(capacity.finish(), out)};
        if (history.parsed()) return Parsed{of(history.finish(), history.store_path(), out)};
        if (monitor.parsed()) return Parsed{of(monitor.finish(), out)};
    } catch (const UsageError& e) {
        return usage_error(e.message);
    }
    return Parsed{kExitUsage};
}

}  // namespace linkrate_cli

#include "kinds/lan.h"

#include "measure/commands.h"
#include "measure/record.h"
#include "tarnwell/linkrate.h"

namespace linkrate_cli {
namespace {

constexpr const char* kName = "lan";

bool check(const std::string& text, Endpoint& endpoint, std::string& error) {
    auto parsed = parse_endpoint(text, error);
    if (!parsed) return false;
    endpoint = *parsed;
    return true;
}

KindRun run(const MonitorTarget& target, int duration_ms, const std::string& version) {
    OutputOptions out;
    out.quiet = true;
    Measured measured = measure_lan(LanTest::full, target.endpoint, duration_ms, out);
    linkrate_cleanup();
    return {run_row(measured.run, kName, target.target, version), std::move(measured.shown.errors)};
}

}  // namespace

TargetKind lan_kind() {
    using std::chrono::seconds;
    return {
        .name = kName,
        .option = "--lan",
        .value_name = "HOST[:PORT]",
        .option_help = "A LAN target, HOST[:PORT], for the full LAN test (repeatable)",
        // ping, download, upload and lan are the parts of the full test;
        // demo runs it against its own server.
        .recorded_by =
            [](Command command) { return command == Command::lan || command == Command::demo; },
        .check = check,
        .host = [](const MonitorTarget& target) { return target.endpoint.host; },
        .remote_minimum_seconds = 10,
        .remote_minimum_why = "with LAN targets",
        .probe_min_interval = seconds(10),
        // The ping and two 2 s transfers, with room for the set-up.
        .probe_estimate = seconds(6),
        .run = run,
    };
}

}  // namespace linkrate_cli
